#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "regularfile.h"
#include "safefile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <json/reader.h>
#include <json/value.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace
{

enum Column { UserColumn, ComputerColumn, FileColumn, TimeColumn, ResultColumn, ColumnCount };

QString logPath()
{
    return QString::fromLatin1(scanlog::LogPath);
}

// A member's text as the scan application wrote it (local 8-bit encoding);
// empty when the member is missing or not text.
QString textOf(const Json::Value &object, const char *key)
{
    const Json::Value &value = object[key];
    if (!value.isString())
        return QString();
    const char *begin = nullptr;
    const char *end = nullptr;
    value.getString(&begin, &end);
    return QString::fromLocal8Bit(begin, static_cast<int>(end - begin));
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    headerLabels = tr("UserName,Computer,FileName,ScanTime,ScanResult")
                       .split(QLatin1Char(','), Qt::KeepEmptyParts);

    QTableWidget *table = ui->showTable;
    table->setColumnCount(ColumnCount);
    table->setRowCount(0);
    table->setHorizontalHeaderLabels(headerLabels);
    table->verticalHeader()->hide();
    // The file name takes what the other columns leave.
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    for (int column : {UserColumn, ComputerColumn, TimeColumn, ResultColumn})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table->setShowGrid(true);

    load(logPath());
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::load(const QString &path)
{
    records.clear();
    if (!QFileInfo::exists(path))
        return;
    // A FIFO or a link at the log's name is not read: it would hold the
    // window up, or show some other file.
    QFile file;
    if (!openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug("Can't open the file!");
        return;
    }

    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        qDebug().noquote() << QString::fromLocal8Bit(line);

        Json::Value object;
        std::string errors;
        if (!reader->parse(line.constData(), line.constData() + line.size(), &object, &errors) ||
            !object.isObject()) {
            // Later lines may be fine, but a damaged log is shown only up to
            // the damage, so the user sees that something is wrong there.
            qDebug("parse fail");
            break;
        }
        Data record;
        record.userName = textOf(object, "userName");
        record.computerName = textOf(object, "computerName");
        record.fileName = textOf(object, "fileName");
        record.scanTime = textOf(object, "scanTime");
        record.scanResult = textOf(object, "scanResult");
        records.append(record);
    }
    fillTable();
}

void MainWindow::fillTable()
{
    QTableWidget *table = ui->showTable;
    table->clear();
    table->setHorizontalHeaderLabels(headerLabels);
    table->setRowCount(records.size());
    for (int row = 0; row < records.size(); ++row) {
        const Data &record = records.at(row);
        const QString texts[ColumnCount] = {record.userName, record.computerName, record.fileName,
                                            record.scanTime, record.scanResult};
        for (int column = 0; column < ColumnCount; ++column)
            table->setItem(row, column, new QTableWidgetItem(texts[column]));
    }
}

void MainWindow::on_btn_clear_clicked()
{
    const QString path = logPath();
    if (QFileInfo::exists(path)) {
        // Every user's records are in the one log, whoever made it; but the
        // folder is writable by all: never a file behind a link or a second
        // name is emptied, and a FIFO does not hold the window up.
        const int fd =
            safefile::openShared(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC, 0);
        if (fd < 0) {
            QMessageBox::warning(this, tr("warrning"), tr("open file false"), QMessageBox::Ok);
            return;
        }
        ::close(fd);
    }
    load(path);
    QMessageBox::information(this, tr("tip"), tr("clean up"), QMessageBox::Ok);
}

void MainWindow::on_btn_refreash_clicked()
{
    load(logPath());
}

void MainWindow::on_btn_close_clicked()
{
    close();
}
