// The window's state, its construction and destruction, and device
// discovery: a poller thread watches the print service's printer list and
// lists the scanners whenever it changes.
#include "mainwindow.h"

#include "bgwidget.h"
#include "regularfile.h"
#include "ui_mainwindow.h"
#include "vexacombobox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace
{

const char *const PrinterListFile = "/tmp/.vexa/VezerIdavaraDevidu/Temp/printerlist.ini";
const char *const SettingsFile = "/var/vexa/scanApp.conf";
const int PollIntervalMs = 5000;

std::vector<std::string> toLocal8Bit(const QString *texts, int count)
{
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        list.push_back(MainWindow::toLocalstdString(texts[i]));
    return list;
}

std::string copyOf(SANE_String_Const text)
{
    return text ? std::string(text) : std::string();
}

} // namespace

MainWindow *MainWindow::_instancePtr = nullptr;

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      defaultFileRule(QStringLiteral("vexa_%datetime%")), colorTexts{QObject::tr("Color"),
                                                                     QObject::tr("Gray"),
                                                                     QObject::tr("Mono")},
      sourceTexts{QObject::tr("Flatbed"), QObject::tr("ADF"), QObject::tr("Auto")},
      policyTexts{QObject::tr("Picture"), QObject::tr("Document"), QObject::tr("add policy"),
                  QObject::tr("Last configuration (default)")},
      customText(QObject::tr("Custom")), saveSuccessText(tr("save success")),
      saveFailText(tr("save faile")), saveTypeList{"JPG", "PNG", "BMP", "TIF", "PDF", "OFD"},
      flatbedResolutionList{"75 dpi",  "100 dpi", "150 dpi", "200 dpi",
                            "300 dpi", "600 dpi", "1200 dpi"},
      feederResolutionList(flatbedResolutionList.begin(), flatbedResolutionList.begin() + 6),
      colorList(toLocal8Bit(colorTexts, 3)), sourceList(toLocal8Bit(sourceTexts, 3)),
      policyList(toLocal8Bit(policyTexts, 4)), paperList{"A4", "B5", toLocalstdString(customText)},
      unitList{"mm", "cm", "inch"}, qualityList{"100%", "90%", "80%", "70%", "60%", "50%"},
      errorTitle(tr("ERROR")), logRecord{{}, {}, {}, {}, {}, true}, ui(new Ui_MainWindow)
{
    _instancePtr = this;
    ui->setupUi(this);
    // This run's working folders, made now so that the user's leftovers of
    // ended runs go at start.
    pageFileBase();
    vexa::ScanImage::workFolder();
    initVexasdk();
    initUI();

    pollThread = new QThread(this);
    pollTimer = new QTimer;
    pollTimer->moveToThread(pollThread);
    pollTimer->setInterval(0);
    connect(pollThread, &QThread::started, pollTimer, QOverload<>::of(&QTimer::start));
    connect(pollTimer, &QTimer::timeout, this, &MainWindow::onTimer, Qt::DirectConnection);
    // finished() is sent from the poller thread itself, the only thread that
    // may stop its timer.
    connect(pollThread, &QThread::finished, pollTimer, &QTimer::stop, Qt::DirectConnection);
    connect(this, &MainWindow::sigStartFindDev, this, &MainWindow::onStartFindDev);
    connect(this, &MainWindow::sigStopFindDev, this, &MainWindow::onStopFindDev);
    connect(this, &MainWindow::sigGetDevices, this, &MainWindow::setTipForCombox);
    pollThread->start(QThread::InheritPriority);
}

MainWindow::~MainWindow()
{
    // The OCR thread reads the pages that are freed below.
    stopOcr();
    // No tick may run on a window being taken apart.
    pollThread->quit();
    pollThread->wait();
    delete pollTimer;
    pollTimer = nullptr;

    qDebug() << "~MainWindow()";
    writeLogRecord();
    if (!profile.save(SettingsFile)) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        qDebug() << "could not write" << SettingsFile << reason;
        // One settings file serves the machine and belongs to whoever made
        // it: another user's changes cannot go into it, and they are told so
        // rather than lose them unseen.
        QMessageBox::warning(this, tr("warning"),
                             tr("The settings could not be saved to %1: %2")
                                 .arg(QString::fromLatin1(SettingsFile), reason),
                             QMessageBox::Ok);
    }
    delete ui;
    ui = nullptr;

    sdk->CancelScan();
    sdk->CloseDev();
    sdk->wait();
    delete sdk;
    sdk = nullptr;

    imageprocess.clearList();
    for (const QString &file : qAsConst(tmpFiles)) {
        if (QFile::exists(file))
            QFile::remove(file);
    }
    qDebug() << "tmpFile deleted";
    if (_instancePtr == this)
        _instancePtr = nullptr;
}

std::string MainWindow::toLocalstdString(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

QString MainWindow::toLocalQString(const std::string &text)
{
    return QString::fromLocal8Bit(text.c_str());
}

void MainWindow::initVexasdk()
{
    sdk = new VexaScanSDK;
    // Without a backend every enumeration finds nothing, which ends the
    // program through the no-scanner message.
    sdk->InitContext();
}

void MainWindow::initSignalAndSlot()
{
    // By name: several of the receiving slots belong to the scan road, the
    // error handling and the save actions.
    connect(policyCombo, SIGNAL(currentIndexChanged(int)), this,
            SLOT(on_combo_policy_indexChanged(int)));
    connect(policyCombo, SIGNAL(removeThisItem(VexaCombBoxItem *)), this,
            SLOT(removePolicy(VexaCombBoxItem *)));
    connect(this, SIGNAL(callbackWasErr(int)), this, SLOT(dealwithErr(int)));
    connect(this, SIGNAL(scanFinished()), this, SLOT(scanFinishedslot()));
    connect(previewZone, SIGNAL(scanPreview()), this, SLOT(scanPreview()));
    connect(this, SIGNAL(loadPicSignal(QString, int, int)), this, SLOT(loadPic(QString, int, int)));
    connect(sdk, SIGNAL(sigPageFileErrBack(QString, int)), this,
            SLOT(onPageFileErrCallback(QString, int)));
    connect(sdk, SIGNAL(sigErrCallBack(int)), this, SLOT(onErrCallback(int)));
    connect(sdk, SIGNAL(sigPageCompleteBack(QString, int, int)), this,
            SLOT(onScanPageCompleteCallback(QString, int, int)));
    connect(sdk, SIGNAL(sigPageProgressBack(int)), this, SLOT(onScanPageProgressCallback(int)));
    connect(sdk, SIGNAL(sigJobCompleteBack()), this, SLOT(onScanJobCompleteCallback()));
    connect(this, SIGNAL(noScanneravilable()), this, SLOT(noAvilableScanner()));
    connect(this, SIGNAL(sigShowDealingDialog()), this, SLOT(showDealingDialog()));
    connect(this, SIGNAL(sigHideDealingDialog()), this, SLOT(hideDealingDialog()));
    connect(this, SIGNAL(genOCRFinished()), this, SLOT(saveOcr()));
}

void MainWindow::onTimer()
{
    pollTimer->setInterval(PollIntervalMs);
    // Any user can put something at this name in /tmp: a FIFO there must
    // not hold the poller, nor the window's end, which waits for it.
    QFile list;
    if (!openRegularFile(list, QString::fromLatin1(PrinterListFile)))
        return;
    const qint64 modified = list.fileTime(QFileDevice::FileModificationTime).toSecsSinceEpoch();
    list.close();

    // A window closing after its job lists the devices itself on the GUI
    // thread; a second enumeration meanwhile would free the backend's list
    // under the other one.
    if (modified == lastListTime || closing)
        return;
    // Claimed before scanning is looked at, while scan() sets scanning before
    // it looks at finding: of the two starting at once, one sees the other.
    if (finding.exchange(true))
        return;
    if (scanning) {
        finding = false;
        return;
    }
    // Recorded first: a failed enumeration waits for the next change.
    lastListTime = modified;
    emit sigStartFindDev();
    onGetDevices();
    emit sigStopFindDev();
    finding = false;
}

void MainWindow::onGetDevices()
{
    std::vector<SANE_Device> list;
    if (sdk->GetAllDevice(list) != SANE_STATUS_GOOD)
        list.clear();
    // The backend's strings live only until its next enumeration.
    std::vector<std::vector<std::string>> found;
    for (const SANE_Device &device : list)
        found.push_back({copyOf(device.name), copyOf(device.vendor), copyOf(device.model),
                         copyOf(device.type)});
    QMetaObject::invokeMethod(
        this, [this, found] { applyDevices(found); }, Qt::QueuedConnection);
}

void MainWindow::applyDevices(const std::vector<std::vector<std::string>> &found)
{
    if (devicesMustWait(found)) {
        // The newest list waits; an older one waiting is out of date.
        waitingDevices = found;
        devicesWaiting = true;
        return;
    }
    devicesWaiting = false;
    waitingDevices.clear();
    qDebug() << "last use scanner is " << lastScanner;

    deviceStrings.clear();
    for (const auto &strings : found)
        deviceStrings.insert(deviceStrings.end(), strings.begin(), strings.end());
    devices.clear();
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string *strings = &deviceStrings[i * 4];
        devices.push_back(
            {strings[0].c_str(), strings[1].c_str(), strings[2].c_str(), strings[3].c_str()});
    }
    ui->cbx_scanners->clear();

    int lastIndex = -1;
    QStringList names;
    for (size_t i = 0; i < devices.size(); ++i) {
        const QString name = QString::fromLocal8Bit(devices[i].name);
        if (name == lastScanner) {
            lastIndex = int(i);
            qDebug() << "last use scanner index is" << lastIndex << " localFromLocal8Bit " << name;
        }
        const std::string key = toLocalstdString(name);
        if (!profile.get_scanner(key.c_str())) {
            bool existed = false;
            profile.add_scanner(key.c_str(), existed);
            qDebug() << "no scanner add new scanner name:" << name;
        }
        names << name;
    }
    ui->cbx_scanners->addItems(names);
    emit sigGetDevices(lastIndex);
}

void MainWindow::onStartFindDev()
{
    // The job's own panel stays; its list waits (applyDevices).
    if (jobHoldsWindow())
        return;
    genWaitingDialog();
    ui->cover_widget->show();
}

void MainWindow::onStopFindDev()
{
    if (jobHoldsWindow())
        return;
    ui->cover_widget->hide();
    // A list that waits is judged when it is applied (updateJobHold).
    if (devices.empty() && !devicesWaiting)
        emit noScanneravilable();
}

void MainWindow::setTipForCombox(int index)
{
    QComboBox *box = ui->cbx_scanners;
    qDebug() << "setTipForCombox";
    // The list is narrow and the names long: each item shows its whole
    // name as its tooltip.
    for (int i = 0; i < box->count(); ++i) {
        qDebug() << box->itemText(i);
        box->setItemData(i, box->itemText(i), Qt::ToolTipRole);
    }

    if (lastScanner.isNull()) {
        box->setCurrentIndex(index == -1 ? 0 : index);
    } else if (index == -1) {
        if (noScannerShown) {
            QMessageBox::warning(this, tr("warning"),
                                 tr("scanner list was changed could not find a scanner with "
                                    "name\uff1a") +
                                     lastScanner + tr(",please do it again."),
                                 QMessageBox::Ok);
            ui->btn_widget_imageprocess_cancel->click();
        } else {
            box->setCurrentIndex(0);
        }
    } else {
        box->setCurrentIndex(index);
    }
}

void MainWindow::noAvilableScanner()
{
    if (noScannerShown)
        return;
    noScannerShown = true;
    QMessageBox::information(this, tr("no avilable scanner"), tr("please try again later"),
                             QMessageBox::Ok);
    QCoreApplication::exit(0);
}

void MainWindow::on_cbx_scanners_currentIndexChanged(int index)
{
    if (index < 0 || size_t(index) >= devices.size())
        return;
    sdk->CloseDev();
    // A failed open leaves no device open; the scan start reports it.
    sdk->OpenDev(devices[size_t(index)]);
    hasADF = sdk->IsDevHasADF();
    QString version;
    const bool ocr = imageprocess.getOCREnable(version);
    ui->pb_ocr->setEnabled(ocr);
    qDebug() << "is dev support adf:" << (hasADF ? "true" : "false");
    qDebug() << "is dev support ocr:" << (ocr ? "true" : "false");
}

void MainWindow::on_cbx_scanners_currentIndexChanged(const QString &name)
{
    if (ui->cbx_scanners->currentIndex() < 0)
        return;
    vexa::scanner_ptr scanner = profile.get_scanner(toLocalstdString(name).c_str());
    if (!scanner)
        return;

    policyCombo->clear();
    for (int i = 0; i < 4; ++i)
        policyCombo->policy_insertItem(i, toLocalQString(policyList[size_t(i)]));
    for (const vexa::policy_ptr &policy : scanner->policys)
        policyCombo->policy_add(toLocalQString(policy->name));
    policyCombo->setCurrentIndex(scanner->last ? 3 : 0);

    if (!QFile::exists(QString::fromLatin1(SettingsFile))) {
        qDebug() << "file not exit";
        ui->cbx_scanSource->setCurrentIndex(ui->cbx_scanSource->count() == 1 ? 0 : 2);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!jobThreadEnded()) {
        // The job's end closes the window.
        event->ignore();
        closing = true;
        sdk->CancelScan();
        return;
    }
    event->accept();
}
