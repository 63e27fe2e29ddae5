// The credentials file of the log viewer: read, created when missing, and the
// log-in checked against it, through the real dialog in a private /var/vexa.
#include "boxcloser.h"
#include "diagnostics.h"
#include "logindialog.h"
#include "vexatest.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <crypt.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace
{

// Tests how the log-in dialog makes, reads and checks its credentials file, first by calling
// load() and matches() directly and then by filling and clicking the shown dialog. init() removes
// both files before each case, and constructing a LoginDialog creates the one at AuthPath again,
// so cases about given content load it from OtherPath or overwrite AuthPath after construction.
// cryptVerifies() checks new hashes independently of the credentials functions. Diagnostics must
// start after any load whose lines should not count, and BoxCloser must be armed before a click
// that may raise a message box.
const QString AuthPath = QStringLiteral("/var/vexa/auth");
const QString OtherPath = QStringLiteral("/tmp/auth");

// The libcrypt check itself, apart from the code under test.
bool cryptVerifies(const QByteArray &password, const QByteArray &hash)
{
    // crypt_data is a large structure, so it goes on the heap. make_unique also zeroes it, which
    // crypt_r() needs before its first use.
    auto data = std::make_unique<crypt_data>();
    // The full hash serves as the setting: crypt_r() takes scheme, cost and salt from its
    // beginning. The right password therefore gives back the very same string.
    const char *result = crypt_r(password.constData(), hash.constData(), data.get());
    // crypt_r() may return null on failure, so that is tested before the comparison.
    return result && hash == result;
}

// Same key order and spacing as the file the dialog creates, which createdWhenMissing() pins down.
// Nothing is escaped, so a user or password holding a quote or a backslash would break the JSON.
QByteArray credentialsFile(const QByteArray &user, const QByteArray &password)
{
    return "{\n   \"password\" : \"" + password + "\",\n   \"userName\" : \"" + user + "\"\n}\n";
}

} // namespace

// Qt Test runs the private slots as cases. A slot with a partner ending in _data runs once for
// each of its rows, and init() runs before every such row.
class TestCredentials : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // remove() takes away files and links but no folders, so a case that makes a folder at one
        // of these paths has to remove it itself.
        QFile::remove(AuthPath);
        QFile::remove(OtherPath);
    }

    void createdWhenMissing()
    {
        // No load() call comes before the file is read below, so construction alone must have
        // created it.
        LoginDialog dialog;
        const QByteArray content = vexatest::readFile(AuthPath);
        // Anchored at both ends, so key order, indentation and the final line end are all fixed.
        // The only free part is the captured hash, which must begin with the yescrypt prefix $y$.
        const QRegularExpression shape(
            QStringLiteral("^\\{\\n   \"password\" : \"(\\$y\\$[^\"]+)\",\\n"
                           "   \"userName\" : \"admin\"\\n\\}\\n$"));
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(content));
        QVERIFY2(match.hasMatch(), content.constData());
        const QByteArray hash = match.captured(1).toLatin1();
        QVERIFY(cryptVerifies(VEXA_DEFAULT_PASSWORD, hash));
        // One added character must be refused, or the check above would prove little.
        QVERIFY(!cryptVerifies(QByteArray(VEXA_DEFAULT_PASSWORD) + "0", hash));

        // The file just made is read at once.
        QVERIFY(dialog.matches(QStringLiteral("admin"), QStringLiteral(VEXA_DEFAULT_PASSWORD)));
        // User names are compared with regard to case.
        QVERIFY(!dialog.matches(QStringLiteral("Admin"), QStringLiteral(VEXA_DEFAULT_PASSWORD)));

        // A file once made is the viewer's to read only.
        dialog.load(AuthPath);
        QCOMPARE(vexatest::readFile(AuthPath), content);
        QVERIFY((QFileInfo(AuthPath).permissions() & QFileDevice::WriteOther) == 0);

        // Every file gets a salt of its own.
        QFile::remove(AuthPath);
        dialog.load(AuthPath);
        // User, password and layout are the same in both files, so only a new salt, and the hash
        // that depends on it, can make them differ.
        QVERIFY(vexatest::readFile(AuthPath) != content);
    }

    void hashes_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("digits") << QStringLiteral("5927");
        // A null string is hashed like an empty password. The hash must still refuse the single
        // character that hashes() appends.
        QTest::newRow("empty") << QString();
        // hashes() gives cryptVerifies() the UTF-8 bytes, so this row fails if hashPassword()
        // encodes the text in any other way.
        QTest::newRow("chinese") << QStringLiteral("密码 with spaces");
    }
    void hashes()
    {
        QFETCH(QString, password);
        const QString hash = credentials::hashPassword(password);
        QVERIFY(hash.startsWith(QLatin1String("$y$")));
        QVERIFY(cryptVerifies(password.toUtf8(), hash.toLatin1()));
        QVERIFY(credentials::hashMatches(password, hash));
        QVERIFY(!credentials::hashMatches(password + QLatin1Char('x'), hash));
        // Hashing the same password again must give another string, because the salt is new. Two
        // hashes can thus never be compared directly to check a password.
        QVERIFY(credentials::hashPassword(password) != hash);
    }

    void hashOfOtherSchemes()
    {
        // A file made elsewhere with SHA-512 crypt is as good as one of ours.
        auto data = std::make_unique<crypt_data>();
        // Only scheme and salt are given here, and crypt_r() appends the computed hash. The
        // QByteArray copies the result, which lives inside data. A null result would become an
        // empty array and fail the next check.
        const QByteArray sha = crypt_r("abc", "$6$saltsalt$", data.get());
        QVERIFY(sha.startsWith("$6$"));
        QVERIFY(credentials::hashMatches(QStringLiteral("abc"), QString::fromLatin1(sha)));
        QVERIFY(!credentials::hashMatches(QStringLiteral("abd"), QString::fromLatin1(sha)));
        // Not a hash at all: refused, not crashed.
        QVERIFY(!credentials::hashMatches(QStringLiteral("abc"), QStringLiteral("$")));
        QVERIFY(!credentials::hashMatches(QStringLiteral("abc"), QStringLiteral("$zz$q")));
    }

    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("diagnostic");

        // The data function runs once before its rows, so the hashed rows share this one hash.
        const QByteArray hash = credentials::hashPassword(QStringLiteral("s3cret")).toLatin1();
        const QByteArray good = credentialsFile("alice", hash);
        const QString alice = QStringLiteral("alice");
        // Serves as an empty user, an empty password and an empty diagnostic. In the last column
        // it means that read() expects no debug line at all.
        const QString none;

        QTest::newRow("hashed") << good << alice << QStringLiteral("s3cret") << true << none;
        // The typed text has a trailing space: input must not be trimmed before it is checked.
        QTest::newRow("hashed, wrong password")
            << good << alice << QStringLiteral("s3cret ") << false << none;
        QTest::newRow("hashed, user in other case")
            << good << QStringLiteral("Alice") << QStringLiteral("s3cret") << false << none;
        // A plain comparison with the stored text would let this row in. Knowing the file's
        // content must not be enough to log in.
        QTest::newRow("hashed, typed the hash itself")
            << good << alice << QString::fromLatin1(hash) << false << none;
        // Files whose password is base64 text instead of a crypt hash still have to work, with the
        // decoded text as the password to type.
        QTest::newRow("base64 of an earlier installation")
            << credentialsFile("admin", "NTkyNw==") << QStringLiteral("admin")
            << QStringLiteral("5927") << true << none;
        QTest::newRow("base64, wrong password")
            << credentialsFile("admin", "NTkyNw==") << QStringLiteral("admin")
            << QStringLiteral("592") << false << none;
        QTest::newRow("base64, typed the encoded text")
            << credentialsFile("admin", "NTkyNw==") << QStringLiteral("admin")
            << QStringLiteral("NTkyNw==") << false << none;
        // The length 7 counts two letters, the zero byte and four more letters. Without it the
        // array would end at the zero and the row would test nothing special. The decoded password
        // is cut there, so the first two letters are enough.
        QTest::newRow("base64 ends at a zero byte")
            << credentialsFile("admin", QByteArray("pw\0tail", 7).toBase64())
            << QStringLiteral("admin") << QStringLiteral("pw") << true << none;
        // Standard JSON has no comments, so the parser must be set to accept both the line form
        // before the object and the block form inside it.
        QTest::newRow("comments allowed")
            << QByteArray("// made by hand\n{ \"userName\": \"bob\", /* old */ "
                          "\"password\": \"cXVpZXQ=\" }")
            << QStringLiteral("bob") << QStringLiteral("quiet") << true << none;

        const QString parseFail = QStringLiteral("parse fail");
        QTest::newRow("not JSON") << QByteArray("userName=admin\n") << none << none << false
                                  << parseFail;
        QTest::newRow("empty file") << QByteArray() << none << none << false << parseFail;
        // Valid JSON, but not an object, counts as a failed parse too.
        QTest::newRow("array") << QByteArray("[\"admin\", \"NTkyNw==\"]") << none << none << false
                               << parseFail;
        // The typed password is empty here: a missing password must not pass for an empty one.
        QTest::newRow("no password") << QByteArray("{\"userName\": \"admin\"}")
                                     << QStringLiteral("admin") << none << false << parseFail;
        QTest::newRow("no user") << QByteArray("{\"password\": \"\"}") << none << none << false
                                 << parseFail;
        // The typed text equals the number's digits, so a reader that converted numbers to text
        // would wrongly accept it.
        QTest::newRow("password a number")
            << QByteArray("{\"userName\": \"admin\", \"password\": 5927}")
            << QStringLiteral("admin") << QStringLiteral("5927") << false << parseFail;
        // With user and typed text both empty, treating null as an empty name would let this log
        // in.
        QTest::newRow("user null") << QByteArray("{\"userName\": null, \"password\": \"\"}") << none
                                   << none << false << parseFail;
    }
    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, user);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, diagnostic);

        // Built before Diagnostics starts, so that whatever its constructor prints while making
        // the file at AuthPath is not counted.
        LoginDialog dialog;
        QVERIFY(vexatest::writeFile(OtherPath, content));
        Diagnostics diagnostics;
        dialog.load(OtherPath);
        QCOMPARE(dialog.matches(user, typed), accepted);
        // Whole lists are compared, so an extra or repeated line fails as well as a missing one.
        if (diagnostic.isEmpty())
            QCOMPARE(diagnostics.taken(), QStringList());
        else
            QCOMPARE(diagnostics.taken(), QStringList{diagnostic});
        // Loading must leave the file as it was: a base64 password, for example, is not replaced
        // by a hash.
        QCOMPARE(vexatest::readFile(OtherPath), content);
    }

    // A failed read forgets what an earlier one found.
    void failedReadForgets_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("not JSON") << QStringLiteral("garbage");
        QTest::newRow("unreadable") << QStringLiteral("folder");
    }
    void failedReadForgets()
    {
        QFETCH(QString, how);
        LoginDialog dialog;
        QVERIFY(vexatest::writeFile(OtherPath, credentialsFile("admin", "NTkyNw==")));
        dialog.load(OtherPath);
        // Proves that there is something to forget before the file is spoiled.
        QVERIFY(dialog.matches(QStringLiteral("admin"), QStringLiteral("5927")));

        // The name has to be free, or mkdir() below would fail.
        QVERIFY(QFile::remove(OtherPath));
        QString expected;
        if (how == QLatin1String("folder")) {
            // Root reads any file: a folder is what cannot be read as one.
            QVERIFY(QDir().mkdir(OtherPath));
            expected = QStringLiteral("Can't open the file!");
        } else {
            // An object that is opened but not closed cannot be parsed.
            QVERIFY(vexatest::writeFile(OtherPath, "{"));
            expected = QStringLiteral("parse fail");
        }
        Diagnostics diagnostics;
        dialog.load(OtherPath);
        QCOMPARE(diagnostics.taken(), QStringList{expected});
        QVERIFY(!dialog.matches(QStringLiteral("admin"), QStringLiteral("5927")));
        // If a failed read merely blanked the stored name and password, empty input would match
        // them. It must be refused too.
        QVERIFY(!dialog.matches(QString(), QString()));
        // init() cannot remove a folder. In the other row this call fails without effect, as the
        // path is a file.
        QDir().rmdir(OtherPath);
    }

    void notCreatable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("linkTarget");
        // The parent folder does not exist, so the file can be neither found nor created.
        QTest::newRow("folder missing") << QStringLiteral("/tmp/missing/auth") << QString();
        // The target does not exist. A plain create that followed the link would make a file
        // there.
        QTest::newRow("link planted") << OtherPath << QStringLiteral("/tmp/planted");
    }
    void notCreatable()
    {
        QFETCH(QString, path);
        QFETCH(QString, linkTarget);
        LoginDialog dialog;
        if (!linkTarget.isEmpty())
            QVERIFY(QFile::link(linkTarget, path));
        Diagnostics diagnostics;
        dialog.load(path);
        QCOMPARE(diagnostics.taken(), QStringList{QStringLiteral("Open failed.")});
        // When no file can be made, the default log-in must not work from memory either.
        QVERIFY(!dialog.matches(QStringLiteral("admin"), QStringLiteral(VEXA_DEFAULT_PASSWORD)));
        // exists() follows links, so it is false for a link without a target. The check therefore
        // holds in both rows, although the link itself is still there.
        QVERIFY(!QFileInfo::exists(path));
        if (!linkTarget.isEmpty()) {
            QVERIFY(!QFileInfo::exists(linkTarget));
            QFile::remove(path);
        }
    }

    void secretsStayOutOfTheDiagnostics()
    {
        // Started before the dialog on purpose, unlike in read(), because the lines printed while
        // the file is created are the ones to inspect.
        Diagnostics diagnostics;
        {
            LoginDialog creating;
            creating.load(AuthPath);
        }
        const QByteArray content = vexatest::readFile(AuthPath);
        // Splitting at the quotes gives the opening brace as part 0, the key as 1, the colon as 2
        // and the hash as 3.
        const QString hash = QString::fromLatin1(content).section(QLatin1Char('"'), 3, 3);
        // Makes sure the slice really is the hash, as searching for some other text would prove
        // nothing.
        QVERIFY(hash.startsWith(QLatin1String("$y$")));
        const QString all = diagnostics.taken().join(QLatin1Char('\n'));
        QVERIFY2(!all.contains(hash), qPrintable(all));
        QVERIFY2(!all.contains(QLatin1String(VEXA_DEFAULT_PASSWORD)), qPrintable(all));
    }

    // The real dialog: the line edits filled and login clicked as a user does.
    void loginFlow_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file, created now
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");

        const QByteArray hash = credentials::hashPassword(QStringLiteral("s3cret")).toLatin1();
        QTest::newRow("first start, defaults") << QByteArray() << QStringLiteral("admin")
                                               << QStringLiteral(VEXA_DEFAULT_PASSWORD) << true;
        QTest::newRow("first start, wrong password")
            << QByteArray() << QStringLiteral("admin") << QStringLiteral("0000") << false;
        QTest::newRow("hashed") << credentialsFile("alice", hash) << QStringLiteral("alice")
                                << QStringLiteral("s3cret") << true;
        QTest::newRow("user in other case")
            << credentialsFile("alice", hash) << QStringLiteral("ALICE") << QStringLiteral("s3cret")
            << false;
        QTest::newRow("base64") << credentialsFile("admin", "NTkyNw==") << QStringLiteral("admin")
                                << QStringLiteral("5927") << true;
        // The file lacks a password and the fields stay empty, so the click must end in a refusal
        // and not in a match of empty with empty.
        QTest::newRow("broken file, empty fields")
            << QByteArray("{\"userName\": \"\"}") << QString() << QString() << false;
    }
    void loginFlow()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, user);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);

        LoginDialog dialog;
        // Whatever the constructor read, the click reads the file again.
        QFile::remove(AuthPath);
        if (!content.isEmpty())
            QVERIFY(vexatest::writeFile(AuthPath, content));
        dialog.show();
        // Focus and mouse events need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        auto *userEdit = dialog.findChild<QLineEdit *>(QStringLiteral("txt_userName"));
        auto *passwordEdit = dialog.findChild<QLineEdit *>(QStringLiteral("txt_password"));
        auto *login = dialog.findChild<QPushButton *>(QStringLiteral("login"));
        // findChild() returns null for an unknown name, so the three are checked before use.
        QVERIFY(userEdit && passwordEdit && login);
        QTest::keyClicks(userEdit, user);
        QTest::keyClicks(passwordEdit, typed);
        // Typed keys pass through any length limit or validator of the field. This shows that the
        // whole text arrived; text() returns it plainly even when the display is masked.
        QCOMPARE(passwordEdit->text(), typed);

        BoxCloser closer;
        // A modal box would hold up the click until someone closes it, so the closer has to be
        // ready beforehand.
        closer.arm();
        QTest::mouseClick(login, Qt::LeftButton);

        if (accepted) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(!dialog.isVisible());
            QCOMPARE(closer.boxes.size(), 0);
        } else {
            QCOMPARE(closer.boxes.size(), 1);
            QCOMPARE(closer.boxes[0].icon, QMessageBox::Warning);
            QCOMPARE(closer.boxes[0].title, QStringLiteral("warning"));
            QCOMPARE(closer.boxes[0].text, QStringLiteral("access denine!"));
            QCOMPARE(closer.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
            QVERIFY(dialog.isVisible());
            // Rejected is 0, also the result of a dialog that has not finished. Together with the
            // visible window it shows that the dialog is still waiting for another attempt.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(userEdit->text(), QString());
            QCOMPARE(passwordEdit->text(), QString());
            QCOMPARE(dialog.focusWidget(), userEdit);
        }
        // The click created the file, whether or not the password was then right. The quote in the
        // pattern ties the prefix to the start of a value.
        if (content.isEmpty())
            QVERIFY(vexatest::readFile(AuthPath).contains("\"$y$"));
    }

    void fileChangedBetweenAttempts()
    {
        QVERIFY(vexatest::writeFile(AuthPath, credentialsFile("admin", "b2xk"))); // "old"
        // The constructor may read the old file here; the replacement below comes after it.
        LoginDialog dialog;
        dialog.show();
        auto *userEdit = dialog.findChild<QLineEdit *>(QStringLiteral("txt_userName"));
        auto *passwordEdit = dialog.findChild<QLineEdit *>(QStringLiteral("txt_password"));
        auto *login = dialog.findChild<QPushButton *>(QStringLiteral("login"));

        QVERIFY(vexatest::writeFile(
            AuthPath,
            credentialsFile("admin", credentials::hashPassword(QStringLiteral("new")).toLatin1())));
        userEdit->setText(QStringLiteral("admin"));
        passwordEdit->setText(QStringLiteral("old"));
        BoxCloser closer;
        closer.arm();
        login->click();
        // The old password is refused, so the click went by the new file and not by what was read
        // at construction.
        QCOMPARE(closer.boxes.size(), 1);

        // The refusal cleared both fields, so the name has to be entered again as well.
        userEdit->setText(QStringLiteral("admin"));
        passwordEdit->setText(QStringLiteral("new"));
        login->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void cancelRejects()
    {
        LoginDialog dialog;
        dialog.show();
        // The spy must be connected before the click, or it would miss the signal.
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("cancel")),
                          Qt::LeftButton);
        // The signal is the real evidence: result() would be Rejected even if the dialog had never
        // been answered.
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void form()
    {
        LoginDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("LoginDialog"));
        // Equal minimum and maximum sizes make the dialog fixed, which the absolute positions
        // below rely on.
        QCOMPARE(dialog.minimumSize(), QSize(373, 234));
        QCOMPARE(dialog.maximumSize(), QSize(373, 234));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
        const struct {
            const char *name;
            QRect geometry;
            const char *text;
        } widgets[] = {
            {"label", {50, 60, 101, 20}, "userName"}, {"label_2", {50, 120, 81, 20}, "password"},
            {"txt_userName", {150, 50, 141, 28}, ""}, {"txt_password", {150, 120, 141, 28}, ""},
            {"login", {70, 180, 84, 28}, "login"},    {"cancel", {210, 180, 84, 28}, "cancel"},
        };
        for (const auto &w : widgets) {
            auto *widget = dialog.findChild<QWidget *>(QLatin1String(w.name));
            QVERIFY2(widget, w.name);
            QCOMPARE(widget->geometry(), w.geometry);
            // Labels, line edits and buttons share no base class with text(), but each has a text
            // property, so one loop can check them all.
            QCOMPARE(widget->property("text").toString(), QString::fromUtf8(w.text));
        }
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("txt_password"))->echoMode(),
                 QLineEdit::Password);
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("txt_userName"))->echoMode(),
                 QLineEdit::Normal);
    }
};

VEXA_ISOLATED_TEST_MAIN(TestCredentials)

#include "tst_logviewer_credentials.moc"
