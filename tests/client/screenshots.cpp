// Puts the scan application's window through its pages on a real display and
// saves a screenshot of each, for people to look at (scripts/screenshots.sh).
// Start-up is that of the program: font, translations for the locale of the
// environment, icon and style sheet. The pages are filled with sample values
// the way the main window fills them.
//
// Usage: vexa_screenshots OUTPUT_FOLDER
#include "addfunctiondialog.h"
#include "appfont.h"
#include "appstylesheet.h"
#include "apptranslations.h"
#include "bgwidget.h"
#include "painting_widget.h"
#include "previewwidget.h"
#include "ui_mainwindow.h"
#include "vexacombobox.h"

#include <QtWidgets>

#include <cstdio>

namespace
{

QString outFolder;

QString mainText(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QString fixedText(const char *source)
{
    return QCoreApplication::translate("QObject", source);
}

// What is on the screen over the window's area, popups included.
void shoot(QWidget *window, const QString &name, const QRect &extra = QRect())
{
    QApplication::processEvents();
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
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

QImage samplePage(int width, int height, int lines)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setPen(QPen(QColor(120, 120, 120), 2));
    for (int i = 0; i < lines; ++i) {
        const int y = height / 8 + i * height / (lines + 4);
        p.drawLine(width / 10, y, width - width / 10 - (i % 3) * width / 8, y);
    }
    p.fillRect(QRect(width / 10, height * 2 / 3, width / 3, height / 6), QColor(200, 170, 120));
    return page;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexa_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    outFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outFolder);

    QFont font; // as main() does
    GetAppFont(font);
    font.setPointSize(9);
    QApplication::setFont(font);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/new/resource/Vexa_Scan_Logo.ico")));
    QTranslator programTexts, qtTexts;
    loadChineseTranslations(programTexts, qtTexts);
    QApplication::installTranslator(&programTexts);
    QApplication::installTranslator(&qtTexts);

    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    window.move(0, 0);

    // What the main window adds to the form at start.
    ui.lbl_vexaLogo->setPixmap(QPixmap(QStringLiteral(":/new/resource/logo.png")));
    auto *zone = new BgWidget(ui.widget_mainFrame);
    zone->setGeometry(220, 20, 271, 390);
    zone->setBgImg(QImage(QStringLiteral(":/new/resource/preview_bg.png")));
    zone->placeholderShown = true;
    zone->mmPerPixelX = 54.0 / 67.0;
    zone->mmPerPixelY = 297.0 / 371.0;
    auto *policies = new VexaCombobox(ui.wgt_ms_row1);
    policies->setGeometry(ui.cbx_configure->geometry());
    ui.cbx_configure->hide();
    const char *fixed[] = {"Picture", "Document", "add policy", "Last configuration (default)"};
    for (int i = 0; i < 4; ++i)
        policies->policy_insertItem(i, fixedText(fixed[i]));
    policies->policy_add(QStringLiteral("contracts"));
    policies->policy_add(QString::fromUtf8("发票"));
    policies->setCurrentIndex(3);
    ui.cbx_scanners->addItem(QStringLiteral("Vexa MFP QX410 (USB)"));
    ui.cbx_scanSource->addItems({fixedText("Flatbed"), fixedText("ADF"), fixedText("Auto")});
    ui.cbx_saveType->addItems({"JPG", "PNG", "BMP", "TIF", "PDF", "OFD"});
    ui.cbx_colorFormat->addItems({fixedText("Color"), fixedText("Gray"), fixedText("Mono")});
    ui.cbx_resolution->addItems({"75 dpi", "100 dpi", "150 dpi", "200 dpi", "300 dpi"});
    ui.cbx_resolution->setCurrentIndex(4);
    ui.cbx_quality->addItems({"100%", "90%", "80%"});
    ui.cbx_as_paperType->addItems({"A4", "B5", fixedText("Custom")});
    ui.spx_paperWidth->setRange(0, 216);
    ui.spx_paperHeight->setRange(0, 356);
    ui.spx_paperWidth->setValue(210);
    ui.spx_paperHeight->setValue(297);
    ui.spx_bgFade->setRange(1, 50);
    ui.spx_bgFade->setValue(3);
    ui.txt_saveFlieName->setText(QStringLiteral("vexa_%datetime%"));
    ui.txt_saveFilePath->setText(QDir::homePath() + QStringLiteral("/Pictures"));
    ui.wgt_advancedSettings->hide();
    ui.widget_imageProcess->hide();
    ui.cover_widget->hide();

    window.show();
    app.setStyleSheet(appStyleSheet());
    QApplication::processEvents();
    shoot(&window, QStringLiteral("1-main"));

    // After a preview: the picture with the selection over it.
    zone->setBgImg(samplePage(268, 371, 12));
    zone->paintingWidget->show();
    zone->update();
    shoot(&window, QStringLiteral("2-main-preview"));

    policies->showPopup();
    shoot(&window, QStringLiteral("3-main-policies"), policies->view()->window()->frameGeometry());
    policies->hidePopup();

    ui.pb_advancedSettings->click(); // the form itself turns to the advanced page
    shoot(&window, QStringLiteral("4-advanced"));
    ui.btn_asCancel->click();

    // The image page with three scanned pages, the second selected.
    ui.widget_mainFrame->hide();
    ui.widget_imageProcess->show();
    auto *grid = new QGridLayout(ui.scrollAreaWidgetContents);
    QList<PreviewWidget *> thumbs;
    for (int i = 0; i < 3; ++i) {
        auto *thumb = new PreviewWidget(ui.scrollAreaWidgetContents);
        thumb->addPicLabel(samplePage(1240, 1754, 10 + i)
                               .scaled(158, 224, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                           i);
        grid->addWidget(thumb, i, 0);
        thumbs << thumb;
    }
    for (PreviewWidget *thumb : thumbs)
        thumb->someoneGotClicked(thumbs[1]);
    shoot(&window, QStringLiteral("5-image"));

    // The cover panel while scanning, and its keep-scanning question.
    ui.widget_imageProcess->hide();
    ui.widget_mainFrame->show();
    for (QWidget *w :
         {static_cast<QWidget *>(ui.pb_coverLeft), static_cast<QWidget *>(ui.pb_coverBlock),
          static_cast<QWidget *>(ui.pb_coverRight_1)})
        w->hide();
    ui.cover_text_center->setText(mainText("scanning..."));
    ui.pgb_scanProgress->setFormat(mainText("page ") + QStringLiteral("1") + mainText(":") +
                                   QStringLiteral("%p%"));
    ui.pgb_scanProgress->setValue(37);
    ui.pb_coverRight_2->setText(mainText("cancel"));
    ui.cover_widget->show();
    shoot(&window, QStringLiteral("6-cover-scanning"));

    ui.pgb_scanProgress->hide();
    ui.cover_text_center->setText(mainText("Scan finished,is continue scan?"));
    ui.cover_text_bottom->setText(mainText("Has been scaned ") + QStringLiteral("3") +
                                  mainText(" pages"));
    ui.pb_coverLeft->setText(mainText("continue scan"));
    ui.pb_coverLeft->setMinimumWidth(86);
    ui.pb_coverRight_1->setText(mainText("save"));
    ui.pb_coverRight_2->setText(mainText("finish"));
    ui.pb_coverLeft->show();
    ui.pb_coverRight_1->show();
    shoot(&window, QStringLiteral("7-cover-keep-scanning"));
    ui.cover_widget->hide();

    // The crop dialog over one page.
    AddFunctionDialog dialog(&window);
    dialog.bgWidget->setBgImg(samplePage(268, 371, 12));
    dialog.bgWidget->sizeLabel->hide();
    dialog.move(window.frameGeometry().topRight() + QPoint(10, 0));
    dialog.show();
    shoot(&dialog, QStringLiteral("8-crop-dialog"));
    dialog.hide();
    return 0;
}
