// The main window's form as the program builds it: objects, geometry, initial
// state, texts, stacking, the form's own connections and their order before
// the slots bound by name; the translations; the style sheet and resources.
#include "appstylesheet.h"
#include "apptranslations.h"
#include "ui_mainwindow.h"

#include <QtTest>
#include <QtWidgets>

// Builds the main window's form in a bare QMainWindow and compares the result with tables of
// expected names, rectangles, properties, layouts and texts. Qt Test first runs a slot ending in
// _data to fill a table, then runs its namesake once per row, and a new FormHost is made for a
// row, so widget state does not pass from one row to the next. Translators, the application style
// sheet and the message handler do outlive a window, so the tests that set them also put them
// back. The declaration here lets QMargins serve as a column type in the layouts table.
Q_DECLARE_METATYPE(QMargins)

namespace
{

// A window with slots bound by name, recording what the form had already done
// when they ran.
class FormHost : public QMainWindow
{
    Q_OBJECT
public:
    // setupUi also binds the on_<object>_<signal> slots below, matching them by object name at run
    // time. Renaming a button in the form therefore breaks the binding without a compile error,
    // and the tests that read seen would notice it.
    FormHost() { ui.setupUi(this); }
    // Public, so the tests reach the form's widgets directly instead of looking them up by name.
    Ui::MainWindow ui;
    // One entry per slot call, in call order, so the tests can check both what a slot saw and how
    // many times the slots ran.
    QStringList seen;

private slots:
    void on_btn_widget_imageprocess_save_clicked()
    {
        // A bool passed to arg() comes out as 1 or 0. With the main page shown and the image page
        // hidden the entry reads "save: main 1, image 0". The window must be on screen for this to
        // mean anything, since isVisible() is false for a child of a hidden window.
        seen << QStringLiteral("save: main %1, image %2")
                    .arg(ui.widget_mainFrame->isVisible())
                    .arg(ui.widget_imageProcess->isVisible());
    }
    void on_pb_advancedSettings_clicked()
    {
        seen << QStringLiteral("customize: main %1, advanced %2")
                    .arg(ui.widget_mainFrame->isVisible())
                    .arg(ui.wgt_advancedSettings->isVisible());
    }
};

// Gives the widget children from bottom to top: Qt keeps overlapping siblings in children() in
// stacking order, and raise() moves a widget to the end of that list. The names thus describe what
// covers what, not just what exists.
QStringList childNames(const QWidget *parent)
{
    QStringList names;
    for (const QObject *child : parent->children()) {
        // Layouts and other plain objects are children too but have no place in the stacking.
        if (child->isWidgetType())
            names << child->objectName();
    }
    return names;
}

// Every message Qt writes while a piece of code runs.
QStringList *captured = nullptr;
// A Qt message handler is a plain function and cannot carry state of its own, so it hands the text
// over through the pointer captured, which styleSheet() sets.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // With no list set the message is dropped rather than written through a null pointer.
    if (captured)
        captured->append(message);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A test and its table are tied
// together by name alone, so renaming one without the other leaves the test without rows.
class TestMainForm : public QObject
{
    Q_OBJECT
private slots:
    void objects_data();
    void objects();
    void window();
    void panelsStackWithTitleOnTop();
    void initialState_data();
    void initialState();
    void layouts_data();
    void layouts();
    void pairsFollowEachOther_data();
    void pairsFollowEachOther();
    void checkBoxesSwitchControls();
    void panelButtonsRunBeforeSlotsByName();
    void cancelButtonsReturnToMainPage();
    void translationsFollowLanguage_data();
    void translationsFollowLanguage();
    void translationTable_data();
    void translationTable();
    void styleSheet();
    void resources_data();
    void resources();
    void windowIcon();
};

// The row's tag is the object name itself, and objects() uses it to find the widget. A new widget
// in the form needs a row here to be covered; nothing checks that the table is complete.
void TestMainForm::objects_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry"); // null: placed by a layout
    // Names the property that holds the visible text: text for labels and buttons, title for group
    // boxes, toolTip for picture buttons. Left empty, no text is compared, which differs from
    // naming a property and expecting an empty string, as for lbl_vexaLogo.
    QTest::addColumn<QByteArray>("textProperty");
    QTest::addColumn<QString>("text");

    // A default QRect is null, and objects() then skips the geometry check. It is used for widgets
    // whose place a layout works out, since that depends on fonts and style.
    const QRect none;
    // Leaving out the last two arguments gives an empty property name, which switches the text
    // check off for that row.
    auto row = [](const char *name, const char *cls, QRect geo, const char *prop = "",
                  const char *text = "") {
        QTest::newRow(name) << QString::fromLatin1(cls) << geo << QByteArray(prop)
                            << QString::fromUtf8(text);
    };
    // Panels and title bar.
    row("centralwidget", "QWidget", none);
    row("wgt_commonTitle", "QWidget", QRect(0, 0, 500, 70));
    // The three pages share one rectangle directly below the title bar: 70 high for the title plus
    // 470 for a page gives the window height of 540. Changing one of these numbers means changing
    // the others and the sizes in window().
    row("widget_mainFrame", "QWidget", QRect(0, 70, 500, 470), "styleSheet",
        "#widget_mainFrame{background-color:white;}");
    row("wgt_advancedSettings", "QWidget", QRect(0, 70, 500, 470), "styleSheet",
        "#wgt_advancedSettings{background:white;}");
    row("widget_imageProcess", "QWidget", QRect(0, 70, 500, 470), "styleSheet",
        "#widget_imageProcess{background:white;}");
    // Starts one pixel above the window and is 541 high, so it ends at -1 + 541 = 540, the
    // window's lower edge, and covers the title bar's area as well as the pages.
    row("cover_widget", "QWidget", QRect(0, -1, 500, 541), "styleSheet", "");
    row("cbx_scanners", "QComboBox", QRect(268, 26, 215, 18));
    row("lbl_vexaLogo", "QLabel", QRect(15, 10, 50, 50), "text", "");
    // Main page.
    row("verticalLayoutWidget", "QWidget", QRect(10, 40, 221, 341));
    // Columns are label name, label text, combo box name and label width. The width is kept as a
    // string so that one array type holds the whole table. The trailing blank in "Config " is part
    // of the text and of its translation key.
    const char *rows[][4] = {{"lbl_configure", "Config ", "cbx_configure", "111"},
                             {"lbl_scanSource", "Scan Source", "cbx_scanSource", "121"},
                             {"lbl_saveType", "Type", "cbx_saveType", "131"},
                             {"lbl_colorFormat", "Scan Mode", "cbx_colorFormat", "111"},
                             {"lbl_resolution", "Scan Resolution", "cbx_resolution", "151"},
                             {"lbl_quality", "Quality", "cbx_quality", "151"}};
    // One pass adds three rows. For i = 0 these are wgt_ms_row1, lbl_configure with the rectangle
    // (10, 10, 111, 16), and cbx_configure. The rectangles repeat from row to row because a
    // geometry is relative to the parent widget.
    for (int i = 0; i < 6; ++i) {
        row(qPrintable(QStringLiteral("wgt_ms_row%1").arg(i + 1)), "QWidget", none);
        row(rows[i][0], "QLabel", QRect(10, 10, atoi(rows[i][3]), 16), "text", rows[i][1]);
        row(rows[i][2], "QComboBox", QRect(10, 30, 196, 18));
    }
    row("horizontalLayoutWidget", "QWidget", QRect(210, 410, 281, 41));
    row("pb_scan", "QPushButton", none, "text", "Scan");
    row("pb_advancedSettings", "QPushButton", none, "text", "Customize");
    row("pb_mainCancel", "QPushButton", none, "text", "Cancel");
    row("lbl_mainFrameName", "QLabel", QRect(30, 20, 81, 19), "text", "vexa scaner");
    row("mulitColorOut_widget", "QWidget", QRect(10, 380, 201, 91));
    row("label_3", "QLabel", QRect(0, 10, 111, 20), "text", "mulitColorOut");
    row("ckb_colorOut", "QCheckBox", QRect(0, 50, 71, 26), "text", "color");
    row("ckb_grayOut", "QCheckBox", QRect(70, 50, 61, 26), "text", "gray");
    row("ckb_monoOut", "QCheckBox", QRect(130, 50, 71, 26), "text", "mono");
    // Advanced page.
    row("lbl_as_Name", "QLabel", QRect(30, 20, 91, 19), "text", "vexa Scaner");
    row("wgt_as_paperSettings", "QWidget", QRect(0, 40, 251, 201));
    row("gpx_as_paperSettings", "QGroupBox", QRect(8, 10, 241, 171), "title", "parpersize");
    row("verticalLayoutWidget_2", "QWidget", QRect(20, 30, 211, 134));
    row("cbx_as_paperType", "QComboBox", none);
    row("lbl_paperWidth", "QLabel", none, "text", "Width ");
    row("spx_paperWidth", "QDoubleSpinBox", none);
    row("lbl_paperHeight", "QLabel", none, "text", "Height");
    row("spx_paperHeight", "QDoubleSpinBox", none);
    row("lbl_paperUnit", "QLabel", none, "text", "Unit");
    // A combo box has no text property, so its shown entry is read through currentText.
    row("cbx_paperUnit", "QComboBox", none, "currentText", "mm");
    row("wgt_bgFade", "QWidget", QRect(260, 40, 231, 201));
    row("gpx_bgFade", "QGroupBox", QRect(0, 10, 231, 171), "title", "advance function");
    row("ckb_useAutoRote", "QCheckBox", QRect(30, 50, 181, 34), "text", "use AutoRote");
    row("ckb_useMedianBlur", "QCheckBox", QRect(30, 90, 131, 34), "text", "use MedianBlur");
    row("sdr_bgFade", "QSlider", QRect(30, 133, 120, 17));
    row("spx_bgFade", "QSpinBox", QRect(160, 133, 45, 18));
    row("verticalLayoutWidget_3", "QWidget", QRect(0, 250, 501, 141));
    row("widget_12", "QWidget", none);
    row("lbl_saveFileName", "QLabel", QRect(20, 10, 101, 16), "text", "File Name");
    row("txt_saveFlieName", "QLineEdit", QRect(20, 30, 391, 20), "text", "");
    row("widget_13", "QWidget", none);
    row("lbl_saveFilePath", "QLabel", QRect(20, 10, 101, 16), "text", "File Path");
    row("txt_saveFilePath", "QLineEdit", QRect(20, 30, 341, 21), "text", "");
    row("btn_selectSaveFilePath", "QPushButton", QRect(370, 30, 62, 22), "text", "Browse");
    row("widget_16", "QWidget", none);
    row("layoutWidget", "QWidget", QRect(16, 420, 481, 30));
    row("btn_asDefault", "QPushButton", none, "text", "Default");
    row("widget_15", "QWidget", none);
    row("btn_asConfirm", "QPushButton", none, "text", "Confirm");
    row("btn_asCancel", "QPushButton", none, "text", "Cancel");
    // Image page.
    row("verticalLayoutWidget_4", "QWidget", QRect(0, 0, 211, 421));
    row("label_6", "QLabel", none, "text", "change bg color");
    row("changeBgColorCheck", "QCheckBox", none, "text", "");
    row("label_5", "QLabel", none, "text", "auto cut");
    row("ckb_ElimBorder", "QCheckBox", none, "text", "");
    row("label_4", "QLabel", none, "text", "autoDeskw");
    row("jiupianCheckBox", "QCheckBox", none, "text", "");
    row("widget_21", "QWidget", none);
    row("label_21", "QLabel", QRect(14, 0, 63, 20), "text", "jiupian");
    row("jiupianSlider", "QSlider", QRect(10, 20, 121, 17));
    row("jiupianSpinBox", "QSpinBox", QRect(153, 20, 40, 18));
    row("widget_22", "QWidget", none);
    row("label_18", "QLabel", QRect(14, 0, 63, 20), "text", "lightness");
    row("lightnessSlider", "QSlider", QRect(10, 20, 121, 17));
    row("lightnessSpinBox", "QSpinBox", QRect(153, 20, 40, 18));
    row("widget_23", "QWidget", none);
    row("label_19", "QLabel", QRect(14, 0, 63, 20), "text", "constract");
    row("constractSlider", "QSlider", QRect(10, 20, 121, 17));
    row("constractSpinBox", "QSpinBox", QRect(153, 20, 40, 18));
    row("widget_24", "QWidget", none);
    row("label_20", "QLabel", QRect(14, 0, 111, 20), "text", "gamma");
    row("sldr_gamma", "QSlider", QRect(10, 20, 121, 17));
    row("spx_gamma", "QDoubleSpinBox", QRect(153, 20, 40, 18));
    row("previewArea", "QScrollArea", QRect(210, 5, 281, 391));
    row("scrollAreaWidgetContents", "QWidget", QRect(0, 0, 279, 389));
    row("wdgt_previewTool", "QWidget", QRect(210, 396, 281, 25), "styleSheet",
        "#wdgt_previewTool{background:rgb(240, 240, 240);}");
    row("upperBtn", "QPushButton", QRect(9, 4, 16, 16), "toolTip", "Up");
    row("downBtn", "QPushButton", QRect(30, 4, 16, 16), "toolTip", "Down");
    row("pb_ocr", "QPushButton", QRect(70, 4, 29, 16), "toolTip", "OCR");
    row("delete_current_page_btn", "QPushButton", QRect(128, 4, 20, 16), "toolTip", "Delete");
    row("turnRightBtn", "QPushButton", QRect(149, 4, 20, 16), "toolTip", "Turn Right");
    row("turnLeftBtn", "QPushButton", QRect(170, 4, 20, 16), "toolTip", "Turn Left");
    row("pb_changeBGAll", "QPushButton", QRect(238, 4, 20, 16), "toolTip",
        "Change All Background Color To White");
    row("pb_ElimBorder", "QPushButton", QRect(261, 4, 20, 16), "toolTip", "Auto Area Selection");
    row("horizontalLayoutWidget_7", "QWidget", QRect(210, 420, 281, 41));
    row("btn_widget_imageprocess_save", "QPushButton", none, "text", "Save");
    row("btn_widget_imageprocess_saveAs", "QPushButton", none, "text", "Save other");
    row("btn_widget_imageprocess_cancel", "QPushButton", none, "text", "Cancel");
    row("btn_widget_imageProcess_scan", "QPushButton", QRect(10, 430, 84, 28), "text", "scan");
    // Cover panel.
    row("cover_frame_center", "QFrame", QRect(111, 150, 276, 161), "styleSheet",
        "#cover_frame_center{background:white;border:1px solid black;}");
    row("label_block_top", "QLabel", none, "text", "");
    row("cover_text_top", "QLabel", none, "text", "");
    row("cover_text_center", "QLabel", none, "text", "");
    row("cover_text_bottom", "QLabel", none, "text", "");
    row("pgb_scanProgress", "QProgressBar", none);
    row("label_block_bottom", "QLabel", none, "text", "");
    row("pb_coverLeft", "QPushButton", none, "text", "PushButton");
    row("pb_coverBlock", "QPushButton", none, "text", "PushButton");
    row("pb_coverRight_1", "QPushButton", none, "text", "PushButton");
    row("pb_coverRight_2", "QPushButton", none, "text", "PushButton");
}

// Builds a form for one row and checks class, place and text of the widget named by the row's tag.
// The window is not shown, so fixed geometries are read just as the form set them.
void TestMainForm::objects()
{
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QByteArray, textProperty);
    QFETCH(QString, text);

    FormHost host;
    // The search goes through the whole tree below the window, so the row need not say which panel
    // the widget sits in.
    QWidget *widget = host.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY2(widget, "no such object");
    // Compares the exact class name: replacing a widget with a promoted subclass that has its own
    // Q_OBJECT fails here even though it still is a QWidget.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    // A null rectangle in the table means a layout places the widget, so there is no fixed value
    // to compare.
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
    if (!textProperty.isEmpty())
        QCOMPARE(widget->property(textProperty.constData()).toString(), text);
    // Tool buttons show pictures only; every other button and label has its text.
    if (textProperty == "toolTip")
        QCOMPARE(widget->property("text").toString(), QString());
}

// Checks the window itself, whose properties the objects table cannot reach because findChild()
// looks at children and not at the window.
void TestMainForm::window()
{
    FormHost host;
    QCOMPARE(host.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(host.size(), QSize(500, 540));
    // Minimum and maximum equal the size, which keeps the user from resizing the window. The fixed
    // rectangles of the panels rely on that.
    QCOMPARE(host.minimumSize(), QSize(500, 540));
    QCOMPARE(host.maximumSize(), QSize(500, 540));
    QCOMPARE(host.windowTitle(), QStringLiteral("scanner"));
    // QFont::family() returns the family that was asked for, not the one the system found, so
    // these font checks also hold where the font is not installed.
    QCOMPARE(host.font().family(), QStringLiteral("SimHei"));
    QCOMPARE(host.toolButtonStyle(), Qt::ToolButtonIconOnly);
    QVERIFY(host.isAnimated());
    QVERIFY(!host.hasMouseTracking());
    QCOMPARE(host.centralWidget(), host.ui.centralwidget);
    // Looked up with findChild() because QMainWindow's menuBar() and statusBar() create a bar when
    // there is none, and asking that way would make the very thing whose absence is checked.
    QVERIFY(!host.findChild<QMenuBar *>());
    QVERIFY(!host.findChild<QStatusBar *>());
    QVERIFY(!host.findChild<QToolBar *>());
    // The two labels that ask for a font of their own.
    QCOMPARE(host.ui.lbl_mainFrameName->font().family(), QStringLiteral("WenQuanYi Zen Hei Sharp"));
    QVERIFY(host.ui.lbl_mainFrameName->font().bold());
    QCOMPARE(host.ui.lbl_as_Name->font().family(), QStringLiteral("Caladea"));
    // Everything else inherits the window's.
    QCOMPARE(host.ui.pb_scan->font().family(), QStringLiteral("SimHei"));
    const QPalette palette = host.ui.lbl_vexaLogo->palette();
    // Three groups times three roles gives nine comparisons. The groups are checked separately
    // because a palette stores a colour per group, and a missing one would show up just when the
    // window loses focus or the label is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (auto role : {QPalette::Button, QPalette::Base, QPalette::Window})
            QCOMPARE(palette.color(group, role), QColor(46, 38, 36));
    }
}

// Checks the stacking twice: through the order of the children, and by asking which widget lies at
// two points where several panels overlap.
void TestMainForm::panelsStackWithTitleOnTop()
{
    FormHost host;
    host.show();
    // Visibility and hit tests below need the window to be on screen, not merely asked to show.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Listed from the lowest widget to the topmost, so the title bar comes last.
    QCOMPARE(childNames(host.ui.centralwidget),
             (QStringList{"widget_imageProcess", "wgt_advancedSettings", "widget_mainFrame",
                          "cover_widget", "wgt_commonTitle"}));
    QCOMPARE(childNames(host.ui.widget_imageProcess),
             (QStringList{"wdgt_previewTool", "verticalLayoutWidget_4", "horizontalLayoutWidget_7",
                          "btn_widget_imageProcess_scan", "previewArea"}));
    // Every panel is shown when the form is done; the cover lies over the
    // pages and the title bar over the cover.
    for (QWidget *panel : {host.ui.widget_imageProcess, host.ui.wgt_advancedSettings,
                           host.ui.widget_mainFrame, host.ui.cover_widget, host.ui.wgt_commonTitle})
        QVERIFY2(panel->isVisible(), qPrintable(panel->objectName()));
    // The combo box spans x 268 to 482 and y 26 to 43 in the title bar, so (300, 34) lies inside
    // it. The cover also reaches this point, and the combo box is found just because the title bar
    // lies above the cover.
    QCOMPARE(host.ui.centralwidget->childAt(300, 34), host.ui.cbx_scanners);
    // At (20, 300) the three pages and the cover overlap. The x of 20 is left of the cover's
    // centre frame, which begins at 111, so the cover itself is returned and not one of its
    // children.
    QCOMPARE(host.ui.centralwidget->childAt(20, 300), host.ui.cover_widget);
}

// An object appears with several properties, so the tag joins both names, as in
// "cbx_scanners.count", and the lookup uses the columns instead of the tag.
void TestMainForm::initialState_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");
    // The type of the value given here picks the comparison in initialState(): an int for numbers
    // and enumerations, a double for fractions, a string for text. Writing 5 where 5.0 is meant
    // would make the comparison drop the fraction.
    auto row = [](const char *object, const char *property, const QVariant &value) {
        QTest::addRow("%s.%s", object, property)
            << QString::fromLatin1(object) << QByteArray(property) << value;
    };
    row("wgt_commonTitle", "minimumSize", QSize(500, 70));
    row("cbx_scanners", "minimumSize", QSize(215, 18));
    row("cbx_scanners", "maximumSize", QSize(215, 18));
    row("cbx_scanners", "count", 0);
    row("lbl_vexaLogo", "minimumSize", QSize(50, 50));
    row("lbl_vexaLogo", "maximumSize", QSize(50, 50));
    row("lbl_vexaLogo", "enabled", true);
    row("lbl_vexaLogo", "sizePolicy",
        QVariant::fromValue(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum)));
    for (const char *combo : {"cbx_configure", "cbx_scanSource", "cbx_saveType", "cbx_colorFormat",
                              "cbx_resolution", "cbx_quality"}) {
        row(combo, "minimumSize", QSize(196, 18));
        row(combo, "maximumSize", QSize(196, 18));
        row(combo, "count", 0);
    }
    row("cbx_configure", "styleSheet",
        "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, "
        "255), stop:1rgba(198, 200, 200, 1))");
    for (const char *check :
         {"ckb_colorOut", "ckb_grayOut", "ckb_monoOut", "ckb_useAutoRote", "ckb_useMedianBlur",
          "changeBgColorCheck", "ckb_ElimBorder", "jiupianCheckBox"})
        row(check, "checked", false);
    row("cbx_as_paperType", "maximumSize", QSize(127, 18));
    row("cbx_as_paperType", "baseSize", QSize(70, 20));
    // QWIDGETSIZE_MAX is Qt's value for no limit, so just the width is bounded here.
    row("lbl_paperUnit", "maximumSize", QSize(121, QWIDGETSIZE_MAX));
    row("cbx_paperUnit", "maximumSize", QSize(59, 18));
    row("cbx_paperUnit", "count", 1);
    row("sdr_bgFade", "enabled", false);
    row("sdr_bgFade", "orientation", int(Qt::Horizontal));
    row("sdr_bgFade", "minimum", 1);
    row("sdr_bgFade", "maximum", 50);
    row("sdr_bgFade", "singleStep", 1);
    row("sdr_bgFade", "pageStep", 1);
    row("sdr_bgFade", "value", 3);
    row("spx_bgFade", "enabled", false);
    row("spx_bgFade", "readOnly", true);
    row("spx_bgFade", "minimum", 1);
    row("spx_bgFade", "maximum", 5);
    row("widget_13", "maximumSize", QSize(QWIDGETSIZE_MAX, 67));
    // A maximum height of 0 means the widget stays in its layout but takes up no height.
    row("widget_16", "maximumSize", QSize(QWIDGETSIZE_MAX, 0));
    for (const char *label : {"label_6", "label_5", "label_4"})
        row(label, "maximumSize", QSize(QWIDGETSIZE_MAX, 20));
    for (const char *check : {"changeBgColorCheck", "ckb_ElimBorder", "jiupianCheckBox"})
        row(check, "maximumSize", QSize(32, 20));
    for (const char *w : {"widget_21", "widget_22", "widget_23", "widget_24"})
        row(w, "maximumSize", QSize(QWIDGETSIZE_MAX, 40));
    // A slider and its spin box must share one range. If they differed, a value passed from one to
    // the other would be cut off at the narrower end and the two would show different numbers.
    const struct {
        const char *slider, *spin;
        int min, max;
    } pairs[] = {{"jiupianSlider", "jiupianSpinBox", -45, 45},
                 {"lightnessSlider", "lightnessSpinBox", -100, 100},
                 {"constractSlider", "constractSpinBox", -100, 100}};
    for (const auto &pair : pairs) {
        // Adds the same three rows for both controls, so the three pairs give 18 rows here.
        for (const char *object : {pair.slider, pair.spin}) {
            row(object, "minimum", pair.min);
            row(object, "maximum", pair.max);
            row(object, "value", 0);
        }
        // Added for the slider alone: a spin box has no orientation property, and initialState()
        // fails on a property that does not exist.
        row(pair.slider, "orientation", int(Qt::Horizontal));
    }
    row("constractSpinBox", "maximumSize", QSize(80, QWIDGETSIZE_MAX));
    // A QSlider holds whole numbers, so its range of 1 to 50 stands against the box's 0.1 to 5.0
    // at ten to one, and the starting values 1 and 0.1 match in the same way.
    row("sldr_gamma", "minimum", 1);
    row("sldr_gamma", "maximum", 50);
    row("sldr_gamma", "value", 1);
    // Given as a double, so it is compared with QCOMPARE's small tolerance for floating point. An
    // exact comparison of 0.1 could fail on rounding alone.
    row("spx_gamma", "minimum", 0.1);
    row("spx_gamma", "maximum", 5.0);
    row("spx_gamma", "singleStep", 0.1);
    row("spx_gamma", "decimals", 1);
    row("spx_gamma", "value", 0.1);
    row("spx_gamma", "maximumSize", QSize(41, 18));
    row("previewArea", "widgetResizable", true);
    for (const char *tool :
         {"upperBtn", "downBtn", "delete_current_page_btn", "turnRightBtn", "turnLeftBtn"}) {
        row(tool, "maximumSize", QSize(20, 18));
        // The policy is cast to int because the property comes back as an enumeration;
        // initialState() converts it for the comparison. NoFocus keeps a click on these buttons
        // from taking the keyboard focus.
        row(tool, "focusPolicy", int(Qt::NoFocus));
    }
    // Unlike the five buttons above, these three do accept the keyboard focus.
    for (const char *tool : {"pb_ocr", "pb_changeBGAll", "pb_ElimBorder"})
        row(tool, "focusPolicy", int(Qt::StrongFocus));
    for (const char *block : {"label_block_top", "label_block_bottom"}) {
        row(block, "minimumSize", QSize(0, 28));
        row(block, "sizePolicy",
            QVariant::fromValue(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum)));
    }
    for (const char *text : {"cover_text_top", "cover_text_center", "cover_text_bottom"})
        row(text, "alignment", int(Qt::AlignCenter));
    row("pgb_scanProgress", "value", 1);
    for (const char *button : {"pb_coverLeft", "pb_coverRight_1", "pb_coverRight_2"})
        row(button, "maximumSize", QSize(50, QWIDGETSIZE_MAX));
    // The middle button may grow without limit while the other three stop at a width of 50.
    row("pb_coverBlock", "maximumSize", QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// Reads one property through Qt's property system, so one function serves widgets of different
// classes. The branches at the end choose how expected and actual value are compared.
void TestMainForm::initialState()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);
    FormHost host;
    QWidget *widget = host.findChild<QWidget *>(object);
    QVERIFY(widget);
    const QVariant actual = widget->property(property.constData());
    // Asking for an unknown property gives an invalid QVariant, which would convert to 0 or an
    // empty string. Without this check a misspelled name could pass in a row that expects such a
    // value.
    QVERIFY2(actual.isValid(), "no such property");
    // Applies when the table holds an int and the property is something else, such as focusPolicy,
    // whose QVariant carries the enumeration's type and would not equal a plain int. Two real ints
    // go on to the last branch and are compared as they are.
    if (value.type() == QVariant::Int && actual.type() != QVariant::Int)
        QCOMPARE(actual.toInt(), value.toInt()); // enumerations and flags
    else if (value.type() == QVariant::Double)
        QCOMPARE(actual.toDouble(), value.toDouble());
    else if (value.type() == QVariant::String)
        QCOMPARE(actual.toString(), value.toString());
    else
        QCOMPARE(actual, value);
}

// The row's tag is the layout's object name. An empty owner marks a layout nested in another one;
// it is covered through its parent's list of items, as hlyt_paperWidth is in
// vlyt_as_paperSettings.
void TestMainForm::layouts_data()
{
    QTest::addColumn<QString>("owner");     // the widget the layout is placed in
    QTest::addColumn<QStringList>("items"); // widgets and layouts, in order
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<int>("spacing"); // -1: not checked
    const QMargins none(0, 0, 0, 0);
    QTest::newRow("vlyt_mainSettings")
        << "verticalLayoutWidget" << QStringList{"wgt_ms_row1", "wgt_ms_row2", "wgt_ms_row3",
                                                 "wgt_ms_row4", "wgt_ms_row5", "wgt_ms_row6"}
        << none << -1;
    QTest::newRow("hlyt_bottomButtons")
        << "horizontalLayoutWidget"
        << QStringList{"pb_scan", "pb_advancedSettings", "pb_mainCancel"} << none << -1;
    // The items here are layouts, not widgets; layouts() records the names of both kinds in one
    // list.
    QTest::newRow("vlyt_as_paperSettings")
        << "verticalLayoutWidget_2"
        << QStringList{"hlyt_as_paperType", "hlyt_paperWidth", "hlyt_paperHeight", "hlyt_paperUnit"}
        << none << 3;
    QTest::newRow("hlyt_as_paperType")
        << "" << QStringList{"cbx_as_paperType"} << QMargins(59, 0, 0, 0) << 0;
    QTest::newRow("hlyt_paperWidth")
        << "" << QStringList{"lbl_paperWidth", "spx_paperWidth"} << QMargins(9, 0, 11, 0) << -1;
    QTest::newRow("hlyt_paperHeight")
        << "" << QStringList{"lbl_paperHeight", "spx_paperHeight"} << QMargins(9, 0, 10, 0) << -1;
    QTest::newRow("hlyt_paperUnit")
        << "" << QStringList{"lbl_paperUnit", "cbx_paperUnit"} << QMargins(0, 0, 3, 0) << -1;
    QTest::newRow("vlyt_as_fileSettings")
        << "verticalLayoutWidget_3" << QStringList{"widget_12", "widget_13", "widget_16"} << none
        << -1;
    // The plain widget_15 sits between Default and the other two buttons, so its position in the
    // list is part of what is checked.
    QTest::newRow("hlyt_as_bottomButtons")
        << "layoutWidget"
        << QStringList{"btn_asDefault", "widget_15", "btn_asConfirm", "btn_asCancel"}
        << QMargins(11, 0, 8, 0) << -1;
    QTest::newRow("verticalLayout_3")
        << "verticalLayoutWidget_4"
        << QStringList{"horizontalLayout_5", "horizontalLayout_4", "horizontalLayout_3",
                       "widget_21",          "widget_22",          "widget_23",
                       "widget_24"}
        << none << 0;
    QTest::newRow("horizontalLayout_5")
        << "" << QStringList{"label_6", "changeBgColorCheck"} << QMargins(12, 0, 0, 0) << 6;
    QTest::newRow("horizontalLayout_4")
        << "" << QStringList{"label_5", "ckb_ElimBorder"} << QMargins(13, 0, 0, 0) << -1;
    QTest::newRow("horizontalLayout_3")
        << "" << QStringList{"label_4", "jiupianCheckBox"} << QMargins(14, 0, 0, 0) << -1;
    QTest::newRow("horizontalLayout_11")
        << "horizontalLayoutWidget_7"
        << QStringList{"btn_widget_imageprocess_save", "btn_widget_imageprocess_saveAs",
                       "btn_widget_imageprocess_cancel"}
        << none << -1;
    // The margins in this row are not used: layouts() takes a branch of its own for this tag.
    QTest::newRow("gridLayout") << ""
                                << QStringList{"pb_coverLeft", "pb_coverBlock", "pb_coverRight_1",
                                               "pb_coverRight_2"}
                                << QMargins(0, 0, 0, 0) << -1;
}

// Finds the layout by the tag and checks its owner, the order of its items, its margins and, where
// the row gives one, its spacing.
void TestMainForm::layouts()
{
    QFETCH(QString, owner);
    QFETCH(QStringList, items);
    QFETCH(QMargins, margins);
    QFETCH(int, spacing);
    FormHost host;
    host.show();
    auto *layout = host.findChild<QLayout *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY2(layout, "no such layout");
    // For a nested layout parentWidget() gives the widget of the outermost layout, which says
    // nothing about the nesting, so those rows leave the owner empty.
    if (!owner.isEmpty())
        QCOMPARE(layout->parentWidget()->objectName(), owner);
    QStringList found;
    // An item can also be a spacer, which has neither widget nor layout. It adds no name, so the
    // expected lists leave spacers out and a change to a spacer is not noticed here.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget())
            found << item->widget()->objectName();
        else if (item->layout())
            found << item->layout()->objectName();
    }
    QCOMPARE(found, items);
    if (QByteArray(QTest::currentDataTag()) == "gridLayout") {
        // Its bottom margin is left to the default; the others are 0.
        QCOMPARE(layout->contentsMargins().left(), 0);
        QCOMPARE(layout->contentsMargins().top(), 0);
        QCOMPARE(layout->contentsMargins().right(), 0);
    } else {
        QCOMPARE(layout->contentsMargins(), margins);
    }
    // -1 in the table leaves the spacing unchecked; 0 is a real expectation and is compared.
    if (spacing >= 0)
        QCOMPARE(layout->spacing(), spacing);
}

// The two values differ from each other and from the starting value, so neither check can pass on
// a value left over. They must also fit the range of both controls: the speck size box ends at 5,
// hence 4 and 2 in place of 37 and -20.
void TestMainForm::pairsFollowEachOther_data()
{
    QTest::addColumn<QString>("slider");
    QTest::addColumn<QString>("spin");
    QTest::addColumn<int>("sliderValue");
    QTest::addColumn<int>("spinValue");
    QTest::newRow("lightness") << "lightnessSlider"
                               << "lightnessSpinBox" << 37 << -20;
    QTest::newRow("contrast") << "constractSlider"
                              << "constractSpinBox" << 37 << -20;
    QTest::newRow("skew") << "jiupianSlider"
                          << "jiupianSpinBox" << 37 << -20;
    QTest::newRow("speck size") << "sdr_bgFade"
                                << "spx_bgFade" << 4 << 2;
}

// Moves the slider and expects the box to follow, then changes the box and expects the slider to
// follow.
void TestMainForm::pairsFollowEachOther()
{
    QFETCH(QString, slider);
    QFETCH(QString, spin);
    QFETCH(int, sliderValue);
    QFETCH(int, spinValue);
    FormHost host;
    host.show();
    // The speck size pair starts disabled, and this check box enables it, so the pair is tested in
    // the state in which a user could work with it.
    host.ui.ckb_useMedianBlur->setChecked(true);
    auto *s = host.findChild<QSlider *>(slider);
    auto *b = host.findChild<QSpinBox *>(spin);
    QVERIFY(s && b);
    s->setValue(sliderValue);
    QCOMPARE(b->value(), sliderValue);
    // Typing has no effect in a read-only box, so its value is set from code. That still sends the
    // change signal the slider follows.
    if (b->isReadOnly()) {
        b->setValue(spinValue);
    } else {
        // Typed into the box, as a user would.
        b->selectAll();
        // The old number was selected, so the keys replace it instead of being added to it. A
        // QSpinBox by default takes over its value while keys are typed, so no Enter is needed:
        // after the last key of "-20" the value is -20.
        QTest::keyClicks(b, QString::number(spinValue));
    }
    // Checked again after the slider has reacted, so a slider that sent a different value back to
    // the box would be caught here.
    QCOMPARE(b->value(), spinValue);
    QCOMPARE(s->value(), spinValue);
}

// Clicks the check boxes as a user would and watches the controls they govern. The two work in
// opposite ways: jiupianCheckBox disables its pair when ticked, while ckb_useMedianBlur enables
// its pair.
void TestMainForm::checkBoxesSwitchControls()
{
    FormHost host;
    // A child hidden before its window is shown stays hidden when the window appears, so of the
    // three pages just the image page comes up.
    host.ui.wgt_advancedSettings->hide();
    host.ui.cover_widget->hide();
    host.ui.widget_mainFrame->hide();
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto &ui = host.ui;
    // On the box itself: these check boxes have no text to click.
    const QPoint box(6, ui.jiupianCheckBox->height() / 2);
    QTest::mouseClick(ui.jiupianCheckBox, Qt::LeftButton, {}, box);
    QVERIFY(ui.jiupianCheckBox->isChecked());
    QVERIFY(!ui.jiupianSlider->isEnabled());
    QVERIFY(!ui.jiupianSpinBox->isEnabled());
    // The second click checks the way back. Without it a connection that merely disables the
    // controls would pass.
    QTest::mouseClick(ui.jiupianCheckBox, Qt::LeftButton, {}, box);
    QVERIFY(ui.jiupianSlider->isEnabled());
    QVERIFY(ui.jiupianSpinBox->isEnabled());

    // The next check box sits on the advanced page, so the pages are swapped before it is clicked.
    ui.widget_imageProcess->hide();
    ui.wgt_advancedSettings->show();
    // Without a point the click lands in the widget's centre, where this check box has its text to
    // take it.
    QTest::mouseClick(ui.ckb_useMedianBlur, Qt::LeftButton);
    QVERIFY(ui.sdr_bgFade->isEnabled());
    QVERIFY(ui.spx_bgFade->isEnabled());
    QTest::mouseClick(ui.ckb_useMedianBlur, Qt::LeftButton);
    QVERIFY(!ui.sdr_bgFade->isEnabled());
    QVERIFY(!ui.spx_bgFade->isEnabled());
}

// Shows that the form's own connections run before the slots bound by name. Qt calls slots in the
// order they were connected, and code in a named slot may count on the pages having been switched
// already.
void TestMainForm::panelButtonsRunBeforeSlotsByName()
{
    FormHost host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto &ui = host.ui;
    ui.cover_widget->hide();
    ui.wgt_advancedSettings->hide();
    ui.widget_mainFrame->hide();
    QTest::mouseClick(ui.btn_widget_imageprocess_save, Qt::LeftButton);
    // Had the slot run first, it would have seen the pages before the switch and written "save:
    // main 0, image 1". Comparing the whole list also shows that a single click called the slot
    // once.
    QCOMPARE(host.seen, QStringList{"save: main 1, image 0"});

    QVERIFY(ui.widget_mainFrame->isVisible());
    // Saving has brought back the main page, which holds this button, so the second click starts
    // from where the first one ended.
    QTest::mouseClick(ui.pb_advancedSettings, Qt::LeftButton);
    QCOMPARE(host.seen.last(), QStringLiteral("customize: main 0, advanced 1"));
    // Two clicks, two entries: neither slot was bound twice.
    QCOMPARE(host.seen.size(), 2);
}

void TestMainForm::cancelButtonsReturnToMainPage()
{
    FormHost host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto &ui = host.ui;
    ui.cover_widget->hide();
    // Hidden so that the click on Cancel has to bring it back. The image page and the advanced
    // page are both still visible from the start, so the checks below also show that Cancel hides
    // both.
    ui.widget_mainFrame->hide();
    // All three pages shown: the image page's Cancel leaves only the main page.
    QTest::mouseClick(ui.btn_widget_imageprocess_cancel, Qt::LeftButton);
    QVERIFY(ui.widget_mainFrame->isVisible());
    QVERIFY(!ui.widget_imageProcess->isVisible());
    QVERIFY(!ui.wgt_advancedSettings->isVisible());

    // Sets up the second case by hand: just the advanced page is shown, and its own Cancel must
    // lead back to the main page.
    ui.widget_mainFrame->hide();
    ui.wgt_advancedSettings->show();
    QTest::mouseClick(ui.btn_asCancel, Qt::LeftButton);
    QVERIFY(ui.widget_mainFrame->isVisible());
    QVERIFY(!ui.wgt_advancedSettings->isVisible());
}

// The four zh rows show that the language decides and not the country. The remaining rows, among
// them the C locale, must keep the English source texts.
void TestMainForm::translationsFollowLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("zh_CN") << "zh_CN" << true;
    QTest::newRow("zh_TW") << "zh_TW" << true;
    QTest::newRow("zh_HK") << "zh_HK" << true;
    QTest::newRow("zh_SG") << "zh_SG" << true;
    QTest::newRow("en_US") << "en_US" << false;
    QTest::newRow("de_DE") << "de_DE" << false;
    QTest::newRow("ja_JP") << "ja_JP" << false;
    QTest::newRow("C") << "C" << false;
}

// Loads both translators for the row's locale, installs them and reads texts from a newly built
// form.
void TestMainForm::translationsFollowLanguage()
{
    QFETCH(QString, locale);
    QFETCH(bool, chinese);
    QTranslator program;
    QTranslator qt;
    QCOMPARE(loadChineseTranslations(program, qt, QLocale(locale)), chinese);
    // For another language both translators must stay empty; installing an empty translator
    // changes no text, so the same steps serve both kinds of row.
    QCOMPARE(program.isEmpty(), !chinese);
    QCOMPARE(qt.isEmpty(), !chinese);
    QCoreApplication::installTranslator(&program);
    QCoreApplication::installTranslator(&qt);

    // Built after the translators are installed because the form looks up its texts while setupUi
    // runs. It is also declared after them and so is destroyed first.
    FormHost host;
    auto &ui = host.ui;
    const struct {
        QString actual, english, chinese;
    } texts[] = {
        {host.windowTitle(), "scanner", "扫描仪"},
        {ui.lbl_configure->text(), "Config ", "配置"},
        {ui.pb_advancedSettings->text(), "Customize", "高级设置"},
        {ui.btn_asConfirm->text(), "Confirm", "保存"},
        {ui.lbl_quality->text(), "Quality", "文件压缩比"},
        {ui.btn_widget_imageProcess_scan->text(), "scan", "新增扫描"},
        {ui.cbx_paperUnit->itemText(0), "mm", "单位"},
        {ui.gpx_as_paperSettings->title(), "parpersize", "纸张大小"},
        {ui.pb_changeBGAll->toolTip(), "Change All Background Color To White", "全部背景变白"},
        // Left untranslated on purpose.
        {ui.pb_coverBlock->text(), "PushButton", "PushButton"},
        // Qt's own texts, from the second translator.
        {QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel", "取消"},
    };
    for (const auto &text : texts)
        QCOMPARE(text.actual, chinese ? text.chinese : text.english);
    // Taken out again because translators belong to the application: left in place, the Chinese
    // texts of one row would appear in the English rows that follow.
    QCoreApplication::removeTranslator(&program);
    QCoreApplication::removeTranslator(&qt);
}

// The expected column has three meanings: empty asks for some translation that differs from the
// source, a text equal to the source asks for no entry, and anything else is compared exactly.
void TestMainForm::translationTable_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected"); // empty: any translation
    // Counts on across the calls to add and keeps the tags apart, since "Save" and "Cancel" occur
    // in two contexts. AddFunctionDialog gets 1 to 3, BgWidget 4, QObject 5 to 15, and MainWindow
    // goes on from 16.
    int n = 0;
    auto add = [&n](const char *context, const QStringList &sources) {
        for (const QString &source : sources)
            QTest::addRow("%d %s", ++n, context) << QByteArray(context) << source << QString();
    };
    add("AddFunctionDialog", {"Dialog", "Save", "Cancel"});
    add("BgWidget", {"preview"});
    add("QObject", {"Color", "Gray", "Mono", "Flatbed", "ADF", "Auto", "Picture", "Document",
                    "add policy", "Last configuration (default)", "Custom"});
    // A source text is the key of the lookup and must match the program's string character by
    // character, odd spellings and blanks included. "Save" and "save" are two entries, as are
    // "Cancel" and "cancel".
    add("MainWindow",
        {"scanner",
         "Config ",
         "Scan Source",
         "Type",
         "Scan Mode",
         "Scan Resolution",
         "Quality",
         "Scan",
         "Customize",
         "Cancel",
         "vexa scaner",
         "mulitColorOut",
         "color",
         "gray",
         "mono",
         "parpersize",
         "Width ",
         "Height",
         "Unit",
         "mm",
         "advance function",
         "use MedianBlur",
         "use AutoRote",
         "vexa Scaner",
         "tovrin Scaner",
         "File Name",
         "File Path",
         "Browse",
         "Default",
         "Confirm",
         "change bg color",
         "auto cut",
         "autoDeskw",
         "jiupian",
         "lightness",
         "constract",
         "gamma",
         "Save",
         "Save other",
         "scan",
         "OCR",
         "Change All Background Color To White",
         "Auto Area Selection",
         "Up",
         "Down",
         "Turn Left",
         "Turn Right",
         "Delete",
         "page ",
         ":",
         "cant scan preview",
         "policy name is empty!",
         "too long to save policy name,max lenght is 10",
         "invalid scanner",
         "invalid policy name! Policy is already exists",
         "scanned,has not saved",
         "no avilable scanner",
         "please try again later",
         "warning",
         QString::fromUtf8("scanner list was changed could not find a scanner with name："),
         ",please do it again.",
         "cancel",
         "scanning...",
         "Find Dev......",
         "dealing...",
         "Scan finished,is continue scan?",
         "Has been scaned ",
         " pages",
         "continue scan",
         "save",
         "finish",
         "tip",
         "not_item_selected",
         "confirm_operation",
         "select folder",
         "Save Finish",
         "save Finished",
         "save unFinished",
         "sane_start err:Error during device I/O",
         "Device busy",
         "Document feeder jammed",
         "Operation was cancelled",
         "feeder is out",
         "connect was refused",
         "unknown error",
         "save as",
         "save success",
         "save faile",
         "scan faile",
         "ERROR",
         "These files already exist. Replace them?",
         "and %1 more",
         "the file could not be written whole",
         "no permission to write there",
         "the disk is read-only",
         "a folder has that name",
         "something other than a file has that name",
         "another file took that name while saving",
         "a file has the name of a folder on the way",
         "the folder does not exist",
         "the name is too long",
         "A scanned page could not be kept: %1. Scanning has stopped; the pages scanned "
         "before it are kept.",
         "The settings file %1 could not be read. It was moved to %2 and the default "
         "settings are used."});
    // The telling ones, exactly.
    const char *const telling[][2] = {{"Config ", "配置"},
                                      {"Customize", "高级设置"},
                                      {"Confirm", "保存"},
                                      {"mm", "单位"},
                                      {"Unit", "单位"},
                                      {"jiupian", "纠偏"},
                                      {"Quality", "文件压缩比"},
                                      {"scan", "新增扫描"},
                                      {"vexa scaner", "扫描仪"},
                                      {"vexa Scaner", "扫描仪"},
                                      {"page ", "第"},
                                      {":", "页:"},
                                      {"feeder is out", "adf无纸"},
                                      {"invalid scanner", "无效的打印机"}};
    for (const auto &t : telling)
        QTest::addRow("telling %s", t[0])
            << QByteArray("MainWindow") << QString::fromUtf8(t[0]) << QString::fromUtf8(t[1]);
    // The places %1 and %2 must survive in the translation, since arg() fills in the path and the
    // reason there; the exact comparison covers that.
    QTest::addRow("telling the settings were not kept")
        << QByteArray("MainWindow") << QStringLiteral("The settings could not be saved to %1: %2")
        << QStringLiteral("设置无法保存到 %1：%2");
    // The fixed lists' entries and the image page's and save actions' texts.
    const char *const given[][3] = {{"QObject", "Flatbed", "平板扫描"},
                                    {"QObject", "ADF", "自动进纸器"},
                                    {"QObject", "Auto", "自动选择"},
                                    {"QObject", "Color", "彩色"},
                                    {"QObject", "Gray", "灰度"},
                                    {"QObject", "Mono", "黑白"},
                                    {"QObject", "Picture", "照片"},
                                    {"QObject", "Document", "文档"},
                                    {"QObject", "add policy", "添加策略"},
                                    {"QObject", "Last configuration (default)", "最后使用(默认)"},
                                    {"MainWindow", "Scan", "扫描"},
                                    {"MainWindow", "Save", "保存"},
                                    {"MainWindow", "tip", "提示"},
                                    {"MainWindow", "not_item_selected", "没有东西被选中"},
                                    {"MainWindow", "confirm_operation", "是否继续？"},
                                    {"MainWindow", "Save Finish", "保存完成"},
                                    {"MainWindow", "save Finished", "保存完成"},
                                    {"MainWindow", "ERROR", "错误"},
                                    {"MainWindow", "save unFinished", "保存未完成"},
                                    {"MainWindow", "save as", "另存为"},
                                    {"MainWindow", "save success", "保存成功"},
                                    {"MainWindow", "save faile", "保存失败"},
                                    {"MainWindow", "Could not write %1: %2", "无法写入 %1：%2"},
                                    {"MainWindow", "no space left on the disk", "磁盘空间不足"}};
    // The source goes in as an argument for %s and not as the format, so the percent signs in
    // "Could not write %1: %2" do no harm in the tag.
    for (const auto &t : given)
        QTest::addRow("given %s %s", t[0], t[1])
            << QByteArray(t[0]) << QString::fromUtf8(t[1]) << QString::fromUtf8(t[2]);
    // Kept in the source but not compiled.
    QTest::newRow("untranslated PushButton")
        << QByteArray("MainWindow") << "PushButton" << QStringLiteral("PushButton");
    // Expected equals source, which translationTable() reads as: the compiled file must have no
    // entry for this text.
    QTest::newRow("untranslated is dragging")
        << QByteArray("PaintingWidget") << "is dragging" << QStringLiteral("is dragging");
    QTest::newRow("obsolete auto fade")
        << QByteArray("MainWindow") << "auto fade" << QStringLiteral("auto fade");
    QTest::newRow("obsolete Open Folder")
        << QByteArray("ProcessControlDialog") << "Open Folder" << QStringLiteral("Open Folder");
}

// Asks the compiled translation file directly, without installing it, so a missing entry can be
// told from one that repeats its source.
void TestMainForm::translationTable()
{
    QFETCH(QByteArray, context);
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QTranslator program;
    QVERIFY(program.load(QStringLiteral(":/setting/ui.qm")));
    // QTranslator::translate() returns an empty string when it has no entry, whereas
    // QCoreApplication::translate() would fall back to the source text. The source is passed as
    // UTF-8 because one key contains a full-width colon.
    const QString translated = program.translate(context.constData(), source.toUtf8().constData());
    if (expected.isEmpty()) {
        QVERIFY2(!translated.isEmpty(), "no translation");
        // An entry that was filled in with a copy of its source counts as not translated.
        QVERIFY2(translated != source, "not translated");
    } else if (expected == source) {
        // "PushButton" lands here: the lookup must come back empty, and on failure the unexpected
        // translation is printed.
        QVERIFY2(translated.isEmpty(), qPrintable(translated));
    } else {
        QCOMPARE(translated, expected);
    }
}

// Checks the sheet's text first, then the pictures it names, and last lets Qt apply it to a real
// window while its messages are recorded.
void TestMainForm::styleSheet()
{
    const QString sheet = appStyleSheet();
    // Counts closing braces as a measure of the number of rules, so adding or removing a rule
    // means changing this number. Together with the checks of the first and last rule it catches a
    // sheet that was cut short or joined incompletely.
    QCOMPARE(sheet.count(QLatin1Char('}')), 47);
    QVERIFY(sheet.startsWith(QStringLiteral("QComboBox{height:20px;")));
    QVERIFY(sheet.endsWith(QStringLiteral("#scrollAreaWidgetContents{background-color:gray;}")));

    // Every picture it names is in the resources.
    QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    // Counted in the loop header and compared at the end. The count matters because an expression
    // that matched nothing would skip the loop and check no picture at all.
    int pictures = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext(); ++pictures) {
        // Takes what stands between the parentheses and drops blanks around it. Quotation marks
        // are kept, so a quoted path would fail to load here.
        const QString path = it.next().captured(1).trimmed();
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }
    // Counts uses, not files: a picture named in two rules counts twice.
    QCOMPARE(pictures, 28);

    // Qt accepts the sheet and the form's own sheets without a complaint.
    QStringList messages;
    // Set before the handler is installed, so that the first message already finds a list.
    captured = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    {
        // The inner block destroys the window while messages are still being recorded, so those
        // written on its way out are included.
        FormHost host;
        qApp->setStyleSheet(sheet);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Renders the window into a pixmap, so the widgets are really painted with the sheet and
        // complaints that arise in painting are recorded too.
        host.grab();
    }
    // The old handler returns before the final check, so that a failure is reported through the
    // normal output. The list is a local variable, and the pointer to it is cleared before the
    // function ends.
    qInstallMessageHandler(previous);
    captured = nullptr;
    // The sheet belongs to the application and would otherwise style the windows of later tests.
    qApp->setStyleSheet(QString());
    // The search is case-sensitive, and "tyle" finds both "Style" and "style", as in Qt's "Could
    // not parse stylesheet". Messages about other things do not fail the test.
    QVERIFY2(messages.filter(QStringLiteral("tyle")).isEmpty(), qPrintable(messages.join('\n')));
}

// The tag is the file name, from which resources() builds the path. Four single pictures and 15
// pairs give 34 rows.
void TestMainForm::resources_data()
{
    QTest::addColumn<QSize>("size");
    auto row = [](const char *name, QSize size) { QTest::newRow(name) << size; };
    row("logo.png", {50, 50});
    row("preview_bg.png", {267, 366});
    row("tovrin_logo.png", {50, 50});
    row("bg.png", {12, 24});
    const struct {
        const char *base;
        QSize size;
    } pairs[] = {{"combo_btn", {22, 18}},
                 {"slider_btn", {8, 17}},
                 {"removeAll_btn", {18, 16}},
                 {"left_btn", {20, 16}},
                 {"right_btn", {20, 16}},
                 {"move_up_btn", {16, 16}},
                 {"move_down_btn", {16, 16}},
                 {"ocr_btn", {29, 16}},
                 {"changeBGALL_btn", {20, 16}},
                 {"elimBorder_btn", {20, 16}},
                 {"addFunction_btn", {20, 18}},
                 {"up", {9, 8}},
                 {"down", {9, 8}},
                 {"delete_btn", {20, 16}},
                 {"scroll_bar", {13, 48}}};
    for (const auto &pair : pairs) {
        // Both pictures of a pair are held to one size, so swapping in the hover picture needs no
        // more room. The base name up, for example, gives up.png and up_hover.png, both 9 by 8.
        row(qPrintable(QStringLiteral("%1.png").arg(pair.base)), pair.size);
        row(qPrintable(QStringLiteral("%1_hover.png").arg(pair.base)), pair.size);
    }
}

void TestMainForm::resources()
{
    QFETCH(QSize, size);
    const QString path = QStringLiteral(":/new/resource/") + QTest::currentDataTag();
    // A path beginning with a colon is read from the resources compiled into the program, so the
    // test does not depend on files on disk.
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    // A picture, not an empty square.
    QSet<QRgb> colours;
    // Collects the distinct pixel values, alpha included. An evenly filled picture gives one value
    // and a plain two-colour one gives two; both fail the check below.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    }
    QVERIFY(colours.size() > 2);
}

// Checks that both icon files can be read with their full set of sizes and that the translation
// files are present in the resources.
void TestMainForm::windowIcon()
{
    for (const char *path :
         {":/new/resource/Vexa_Scan_Logo.ico", ":/new/resource/tovrin_logo.ico"}) {
        const QIcon icon(QString::fromLatin1(path));
        // The list comparison also checks the order, from 16 to 128. Reading the sizes out of an
        // .ico file relies on Qt's ICO image plugin being available.
        QCOMPARE(
            icon.availableSizes(),
            (QList<QSize>{{16, 16}, {20, 20}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
    }
    // The translation sources and the second edition's copy ride along.
    for (const char *path : {":/setting/ui.ts", ":/setting/tovrin_ui.ts", ":/setting/tovrin_ui.qm"})
        QVERIFY2(QFile::exists(QString::fromLatin1(path)), path);
    QFile source(QStringLiteral(":/setting/ui.ts"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Matches the header as plain bytes, so rewriting the file with another format version or
    // another order of attributes fails here.
    QVERIFY(source.readAll().contains("<TS version=\"2.1\" language=\"zh_CN\">"));
}

// Provides main() with a QApplication, which the widgets need. The .moc include that follows is
// required because FormHost and TestMainForm declare Q_OBJECT in a source file and not in a
// header.
QTEST_MAIN(TestMainForm)
#include "tst_appshell_mainform.moc"
