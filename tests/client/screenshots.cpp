// Puts the scan application's real window through its pages on a display and
// saves a screenshot of each, for people to look at. scripts/screenshots.sh
// runs it in a private /tmp and /var/vexa with the simulated scanner at the
// backend's path and a printer list, so the window finds a scanner, previews
// and scans as it does for a user. Start-up is that of the program.
//
// Usage: vexa_screenshots OUTPUT_FOLDER
// The simulated scanner's configuration file is the one VEXA_SANE_SIM_CONFIG
// names; it is rewritten between the jobs.
#include "addfunctiondialog.h"
#include "appstartup.h"
#include "appstylesheet.h"
#include "bgwidget.h"
#include "mainwindow.h"
#include "previewwidget.h"
#include "ui_mainwindow.h"
#include "vexacombobox.h"

#include <QtTest>
#include <QtWidgets>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{

QString outFolder;
int failures = 0;

// Serves the event loop until the condition holds; false after the time.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void fail(const char *what)
{
    std::fprintf(stderr, "vexa_screenshots: %s\n", what);
    ++failures;
}

// What is on the screen over the widget's window, popups included.
void shoot(QWidget *window, const QString &name, const QRect &extra = QRect())
{
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(30);
    }
    QRect area = window->frameGeometry();
    if (!extra.isNull())
        area = area.united(extra);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                      area.width(), area.height());
    const QString path = outFolder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!shot.save(path))
        fail(qPrintable(QStringLiteral("cannot write ") + path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The simulated scanner: one scanner with a feeder, and the lines given.
void configureScanner(const QByteArray &lines)
{
    QFile file(QFile::decodeName(qgetenv("VEXA_SANE_SIM_CONFIG")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write("device = vexa:QX410:usb-001, feeder, QX410\n" + lines) < 0)
        fail("cannot write the simulated scanner's configuration");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2 || qgetenv("VEXA_SANE_SIM_CONFIG").isEmpty()) {
        std::fprintf(stderr, "usage: VEXA_SANE_SIM_CONFIG=FILE vexa_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    outFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outFolder);
    configureScanner("pages = 3\n");

    QTranslator programTexts, qtTexts;
    setUpApplication(programTexts, qtTexts);
    MainWindow window;
    Ui_MainWindow *ui = window.ui;
    window.move(0, 0);
    window.show();
    app.setStyleSheet(appStyleSheet());
    if (!waitFor([&] { return ui->cbx_scanners->count() > 0 && ui->cover_widget->isHidden(); }))
        fail("no scanner listed: is the backend at its path and the printer list there?");
    shoot(&window, QStringLiteral("1-main"));

    // A preview, as a double-click on the zone asks for it.
    QTest::mouseDClick(window.previewZone, Qt::LeftButton);
    if (!waitFor([&] { return window.areaSelected && !window.scanning; }))
        fail("the preview did not finish");
    shoot(&window, QStringLiteral("2-main-preview"));

    window.policyCombo->showPopup();
    shoot(&window, QStringLiteral("3-main-policies"),
          window.policyCombo->view()->window()->frameGeometry());
    window.policyCombo->hidePopup();

    QTest::mouseClick(ui->pb_advancedSettings, Qt::LeftButton);
    shoot(&window, QStringLiteral("4-advanced"));
    QTest::mouseClick(ui->btn_asCancel, Qt::LeftButton);
    window.initUIData(); // the preview's area would limit the job

    // Three sheets through the feeder, read slowly enough to be seen.
    configureScanner("pages = 3\nread_bytes = 65536\nread_delay_ms = 40\n");
    ui->cbx_scanSource->setCurrentIndex(1);
    ui->cbx_resolution->setCurrentIndex(2); // 150 dpi
    ui->cbx_saveType->setCurrentIndex(vexa_image_jpg);
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    if (!waitFor([&] { return window.pageNumber == 2 && ui->pgb_scanProgress->value() >= 37; }))
        fail("the job did not reach its second page");
    shoot(&window, QStringLiteral("6-cover-scanning"));

    if (!waitFor([&] { return !window.scanning && ui->widget_imageProcess->isVisible(); }, 60000))
        fail("the job did not end on the image page");
    const QList<PreviewWidget *> thumbnails =
        ui->scrollAreaWidgetContents->findChildren<PreviewWidget *>();
    if (thumbnails.size() == 3)
        QTest::mouseClick(thumbnails[1], Qt::LeftButton);
    else
        fail("the image page does not show three pages");
    shoot(&window, QStringLiteral("5-image"));

    // The crop dialog over the selected page, shot while it waits.
    QTimer::singleShot(500, [&] {
        auto *dialog = qobject_cast<AddFunctionDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            fail("no crop dialog");
            return;
        }
        shoot(dialog, QStringLiteral("8-crop-dialog"));
        dialog->reject();
    });
    ui->ckb_ElimBorder->setChecked(true);

    // A PDF job asks whether to go on.
    QTest::mouseClick(ui->btn_widget_imageprocess_cancel, Qt::LeftButton);
    configureScanner("pages = 3\n");
    ui->cbx_saveType->setCurrentIndex(vexa_image_pdf);
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    if (!waitFor([&] { return !window.scanning && ui->pb_coverLeft->isVisible(); }))
        fail("the PDF job did not ask whether to go on");
    shoot(&window, QStringLiteral("7-cover-keep-scanning"));
    QTest::mouseClick(ui->pb_coverRight_2, Qt::LeftButton);
    return failures == 0 ? 0 : 1;
}
