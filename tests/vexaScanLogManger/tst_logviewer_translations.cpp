// The viewer's embedded resources: its Chinese texts, which it shows on any
// system, and the CJK font.
#include "appfont.h"
#include "boxcloser.h"
#include "diagnostics.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "vexatest.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTranslator>
#include <QtTest>

// Checks the Chinese texts and the font compiled into the viewer's resources, first as plain
// lookups and then as real windows show them. The translator installed in initTestCase serves the
// whole run, so each later test depends on it. The table test asks for single entries by context
// and source, while the two window tests build LoginDialog and MainWindow and read labels, headers
// and message boxes from them. The font test stands apart and needs no translation.
class TestTranslations : public QObject
{
    Q_OBJECT

    QTranslator texts;

private slots:
    // Qt Test calls this before the other slots and runs none of them if it fails, so a missing
    // ui.qm shows up here once.
    void initTestCase()
    {
        QVERIFY(texts.load(QStringLiteral(":/setting/ui.qm")));
        // The application keeps only a pointer, which is why the translator is a member and not a
        // local here.
        QVERIFY(QCoreApplication::installTranslator(&texts));
    }

    void table_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("translation");
        // The sources are lookup keys, spelling included: "refreash" finds 刷新, while any other
        // spelling would come back untranslated.
        const struct {
            const char *context;
            const char *source;
            const char *translation;
        } rows[] = {
            {"LoginDialog", "Dialog", "登录"},
            {"LoginDialog", "userName", "用户名"},
            {"LoginDialog", "password", "密码"},
            {"LoginDialog", "login", "登录"},
            {"LoginDialog", "cancel", "取消"},
            {"LoginDialog", "warning", "警告"},
            {"LoginDialog", "access denine!", "用户名密码错误!"},
            {"MainWindow", "MainWindow", "Vexa扫描日志"},
            {"MainWindow", "clear list", "清除列表"},
            {"MainWindow", "refreash", "刷新"},
            {"MainWindow", "close", "关闭"},
            {"MainWindow", "UserName,Computer,FileName,ScanTime,ScanResult",
             "用户名,计算机名, 文件名,扫描日期,扫描结果"},
            {"MainWindow", "warrning", "警告"},
            {"MainWindow", "open file false", "操作文件失败"},
            {"MainWindow", "tip", "提示"},
            {"MainWindow", "clean up", "清除成功"},
        };
        // Each row gets a name such as "LoginDialog: cancel", which a failure report shows. The
        // translations need fromUtf8, since Latin-1 would split each Chinese character into
        // several.
        for (const auto &row : rows)
            QTest::addRow("%s: %s", row.context, row.source)
                << QString::fromLatin1(row.context) << QString::fromLatin1(row.source)
                << QString::fromUtf8(row.translation);
    }
    void table()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, translation);
        // translate() returns the source itself when it finds no entry, so a missing text fails
        // the comparison instead of passing unnoticed.
        QCOMPARE(QCoreApplication::translate(qPrintable(context), qPrintable(source)), translation);
    }

    void loginDialog()
    {
        LoginDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("登录"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(),
                 QStringLiteral("用户名"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_2"))->text(),
                 QStringLiteral("密码"));
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("login"))->text(),
                 QStringLiteral("登录"));
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("cancel"))->text(),
                 QStringLiteral("取消"));

        dialog.show();
        dialog.findChild<QLineEdit *>(QStringLiteral("txt_userName"))->setText("nobody");
        BoxCloser closer;
        // Armed before the click because click() runs the connected slots before it returns, and a
        // modal box opened there would block the test.
        closer.arm();
        dialog.findChild<QPushButton *>(QStringLiteral("login"))->click();
        // QCOMPARE leaves the function on a mismatch, so boxes[0] is not read when no box
        // appeared.
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].title, QStringLiteral("警告"));
        QCOMPARE(closer.boxes[0].text, QStringLiteral("用户名密码错误!"));
    }

    void logWindow()
    {
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Vexa扫描日志"));
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("btn_clear"))->text(),
                 QStringLiteral("清除列表"));
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("btn_refreash"))->text(),
                 QStringLiteral("刷新"));
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("btn_close"))->text(),
                 QStringLiteral("关闭"));

        // The five labels correspond to the single comma-separated header entry in the table
        // above.
        auto *table = window.findChild<QTableWidget *>(QStringLiteral("showTable"));
        QStringList labels;
        for (int c = 0; c < table->columnCount(); ++c)
            labels << table->horizontalHeaderItem(c)->text();
        // The blank before the third label is the translation's own.
        QCOMPARE(labels, (QStringList{"用户名", "计算机名", " 文件名", "扫描日期", "扫描结果"}));

        BoxCloser closer;
        closer.arm();
        window.findChild<QPushButton *>(QStringLiteral("btn_clear"))->click();
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].title, QStringLiteral("提示"));
        QCOMPARE(closer.boxes[0].text, QStringLiteral("清除成功"));
        // Clearing the list must leave the header in place. QTableWidget::clear() alone would also
        // remove the header items, and item 2 would then be null.
        QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral(" 文件名"));
    }

    void embeddedFont()
    {
        Diagnostics diagnostics;
        QFont font;
        GetAppFont(font, QStringLiteral(":/setting/SIMHEI.TTF"), false);
        // Id 0 is the first application font registered in this process, so a font loaded earlier
        // by another test would be compared instead.
        const QStringList families = QFontDatabase::applicationFontFamilies(0);
        QVERIFY(!families.isEmpty());
        QCOMPARE(font.family(), families.first());
        // The viewer does not list the installed families.
        QCOMPARE(diagnostics.taken(), QStringList());
        // Only the viewer's own resources are in it.
        QVERIFY(!QFile::exists(QStringLiteral(":/setting/resource/SIMHEI.TTF")));
    }
};

VEXA_ISOLATED_TEST_MAIN(TestTranslations)

#include "tst_logviewer_translations.moc"
