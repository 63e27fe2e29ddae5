// The log viewer's window: the scan log as a table, read again on request
// and emptied on request. The scan application may append meanwhile; no lock
// guards the file between the two programs.
#pragma once

#include "scanlog.h"

#include <QList>
#include <QMainWindow>
#include <QStringList>

namespace Ui
{
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the table and reads scanlog::LogPath into it.
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Reads the log at path into the records and the table. A line that is
    // not a JSON object ends the read; the records before it are shown. A
    // missing or unreadable file leaves the table as it was.
    void load(const QString &path);

private slots:
    void on_btn_clear_clicked();
    void on_btn_refreash_clicked();
    void on_btn_close_clicked();

private:
    void fillTable();

    QList<Data> records;
    QStringList headerLabels;
    Ui::MainWindow *ui;
};
