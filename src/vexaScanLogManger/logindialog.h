// The log viewer's log-in: a dialog checked against the credentials file,
// which holds a user name and a salted hash of the password.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui
{
class LoginDialog;
}

namespace credentials
{

constexpr const char *AuthPath = "/var/vexa/auth";

// The password a newly created credentials file gets, set when building.
constexpr const char *defaultPassword = VEXA_DEFAULT_PASSWORD;

// A salted one-way hash of the password in modular crypt form ("$y$...",
// yescrypt with a fresh random salt). Empty when the system cannot hash.
QString hashPassword(const QString &password);

// Whether typed hashes to stored (a modular crypt text) under stored's own
// scheme and salt. The hashes are compared in constant time.
bool hashMatches(const QString &typed, const QString &stored);

} // namespace credentials

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    // Reads, or creates when missing, credentials::AuthPath.
    explicit LoginDialog(QWidget *parent = nullptr);
    ~LoginDialog() override;

    // Reads the credentials file at path; a missing file is first created
    // with the user "admin" and the hashed default password. Failures go to
    // the diagnostic output and leave nothing read.
    void load(const QString &path);

    // Whether the last load read credentials that user and typed match.
    bool matches(const QString &user, const QString &typed) const;

private slots:
    void on_login_clicked();
    void on_cancel_clicked();

private:
    QString userName;
    // The stored hash, or for files of the older form the decoded password.
    QString password;
    bool credentialsRead = false;
    bool passwordHashed = false;
    Ui::LoginDialog *ui;
};
