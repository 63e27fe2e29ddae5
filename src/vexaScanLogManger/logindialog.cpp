#include "logindialog.h"
#include "ui_logindialog.h"

#include "regularfile.h"
#include "safefile.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

// Compares in time that depends on the lengths only, so a guess learns
// nothing from how long a refusal takes.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

namespace credentials
{

namespace
{

// The password hashed with the scheme and salt of setting, in modular crypt
// form; empty when setting is not one the system can hash with.
QByteArray cryptText(const QString &password, const QByteArray &setting)
{
    // The work area is tens of kilobytes: not for the stack.
    auto data = std::make_unique<crypt_data>();
    const QByteArray phrase = password.toUtf8();
    const char *hash = crypt_rn(phrase.constData(), setting.constData(), data.get(),
                                static_cast<int>(sizeof(crypt_data)));
    QByteArray result;
    if (hash && hash[0] == '$')
        result = hash;
    explicit_bzero(data.get(), sizeof(crypt_data));
    return result;
}

} // namespace

QString hashPassword(const QString &password)
{
    // No random bytes passed: libxcrypt takes them from the kernel.
    char *setting = crypt_gensalt_ra("$y$", 0, nullptr, 0);
    if (!setting)
        return QString();
    const QByteArray hash = cryptText(password, QByteArray(setting));
    std::free(setting);
    return QString::fromLatin1(hash);
}

bool hashMatches(const QString &typed, const QString &stored)
{
    const QByteArray setting = stored.toUtf8();
    const QByteArray hash = cryptText(typed, setting);
    return !hash.isEmpty() && sameBytes(hash, setting);
}

} // namespace credentials

namespace
{

// Writes the new file's bytes; a file that exists already, or a link at the
// path, is left alone: the folder is writable by every user. A partly
// written file is removed, so it cannot lock everyone out.
bool createFile(const QString &path, const std::string &content)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = safefile::createNew(name.constData(), 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool whole = ::close(fd) == 0 && done == content.size();
    if (!whole)
        ::unlink(name.constData());
    return whole;
}

// The new file's text; empty when the system cannot hash, as a file without
// a usable password would refuse every log-in until someone removed it.
std::string defaultCredentials()
{
    const QString hash = credentials::hashPassword(QString::fromUtf8(credentials::defaultPassword));
    if (hash.isEmpty())
        return std::string();
    Json::Value object(Json::objectValue);
    object["userName"] = "admin";
    object["password"] = hash.toStdString();
    // Three-space indentation, keys sorted (jsoncpp keeps objects sorted).
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, object) + '\n';
}

} // namespace

LoginDialog::LoginDialog(QWidget *parent) : QDialog(parent), ui(new Ui::LoginDialog)
{
    ui->setupUi(this);
    load(QString::fromLatin1(credentials::AuthPath));
}

LoginDialog::~LoginDialog()
{
    delete ui;
}

void LoginDialog::load(const QString &path)
{
    credentialsRead = false;

    if (!QFileInfo::exists(path)) {
        const std::string content = defaultCredentials();
        if (content.empty() || !createFile(path, content)) {
            qDebug("Open failed.");
            return;
        }
        // Read back at once: a file created at a log-in attempt must accept
        // its defaults at that attempt.
    }

    // Only a regular file, never through a link, and never waiting for a
    // FIFO's writer before the dialog has even been shown.
    QFile file;
    if (!openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug("Can't open the file!");
        return;
    }
    const QByteArray text = file.readAll();

    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const bool parsed =
        reader->parse(text.constData(), text.constData() + text.size(), &root, &errors);
    if (!parsed || !root.isObject() || !root["userName"].isString() ||
        !root["password"].isString()) {
        qDebug("parse fail");
        return;
    }

    userName = QString::fromUtf8(root["userName"].asCString());
    const std::string stored = root["password"].asString();
    passwordHashed = !stored.empty() && stored[0] == '$';
    if (passwordHashed) {
        password = QString::fromStdString(stored);
    } else {
        // The older form: the password's bytes in Base64, up to a zero byte.
        QByteArray plain = QByteArray::fromBase64(QByteArray::fromStdString(stored));
        const int zero = plain.indexOf('\0');
        if (zero >= 0)
            plain.truncate(zero);
        password = QString::fromUtf8(plain);
    }
    credentialsRead = true;
}

bool LoginDialog::matches(const QString &user, const QString &typed) const
{
    if (!credentialsRead || user != userName)
        return false;
    if (passwordHashed)
        return credentials::hashMatches(typed, password);
    return sameBytes(typed.toUtf8(), password.toUtf8());
}

void LoginDialog::on_login_clicked()
{
    // Read at every attempt: a changed file counts without a restart, and a
    // missing one is created now.
    load(QString::fromLatin1(credentials::AuthPath));
    if (matches(ui->txt_userName->text(), ui->txt_password->text())) {
        accept();
        return;
    }
    QMessageBox::warning(this, tr("warning"), tr("access denine!"), QMessageBox::Yes);
    ui->txt_userName->clear();
    ui->txt_password->clear();
    ui->txt_userName->setFocus();
}

void LoginDialog::on_cancel_clicked()
{
    close();
}
