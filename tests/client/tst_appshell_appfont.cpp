// The application font rule: the embedded font when it is the process's first
// application font, else an installed Chinese family, else a message.
#include "appfont.h"

#include <QtTest>
#include <QtWidgets>

class TestAppFont : public QObject
{
    Q_OBJECT
private slots:
    void embeddedFontWhenFirst();
    void notFirstFallsBackToInstalled();
};

void TestAppFont::embeddedFontWhenFirst()
{
    QFont font(QStringLiteral("DejaVu Serif"), 31);
    GetAppFont(font);
    QCOMPARE(font.family(), QStringLiteral("WenQuanYi Micro Hei"));
    QCOMPARE(font.pointSize(), QFont().pointSize());
    QVERIFY(!font.italic());
    // The forms' "SimHei" finds it too, also where fontconfig knows no such font.
    QCOMPARE(QFontInfo(QFont(QStringLiteral("SimHei"))).family(),
             QStringLiteral("WenQuanYi Micro Hei"));
    QVERIFY(QFontMetrics(font).inFont(QChar(0x626B))); // 扫
}

void TestAppFont::notFirstFallsBackToInstalled()
{
    // The embedded font is now the second application font of this process.
    QString installed;
    const QStringList families = QFontDatabase().families();
    for (const char *wanted :
         {"Wenquanyi Bitmap Song", "Song Ti", "Ar Pl Uming Cn", "Ar Pl Ukai Cn"}) {
        for (const QString &family : families) {
            if (installed.isEmpty() && family.compare(wanted, Qt::CaseInsensitive) == 0)
                installed = family;
        }
    }

    struct Shown {
        QString text, title;
        int buttons = 0;
    };
    QList<Shown> shown;
    QTimer::singleShot(0, this, [&shown] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown << Shown{box->text(), box->windowTitle(), int(box->buttons().size())};
        box->button(QMessageBox::Ok)->click();
    });
    const QFont before(QStringLiteral("DejaVu Serif"), 31);
    QFont font = before;
    GetAppFont(font);
    QCoreApplication::processEvents();
    if (installed.isEmpty()) {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Error occured when showing Fonts!"));
        QCOMPARE(shown[0].title, QString());
        QCOMPARE(shown[0].buttons, 1);
        QCOMPARE(font, before);
    } else {
        QVERIFY(shown.isEmpty());
        QCOMPARE(font.family(), installed);
    }
}

QTEST_MAIN(TestAppFont)
#include "tst_appshell_appfont.moc"
