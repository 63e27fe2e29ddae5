/*
 * Runs the real cupsd on empty tmpfs mounts laid over its folders, so test queues, jobs and logs
 * stay off the machine's disk. start saves the configuration, mounts, puts the configuration back,
 * adjusts cupsd.conf and calls launch, which waits until lpstat sees the scheduler. stop ends the
 * daemon but leaves the mounts: restart therefore keeps the queues, while another start mounts
 * afresh and has none. Queue changes go through lpadmin, and failures are explained in lastError.
 */
#include "privatecups.h"

#include "vexatest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace printtest
{

namespace
{

// Both folders lie outside the places that start mounts over, so their files stay reachable
// afterwards.
const char *const SavedConfig = "/tmp/.privatecups-config";
const char *const PpdFolder = "/tmp/.privatecups-ppd";

} // namespace

QByteArray minimalPpd(const QString &modelName)
{
    // The name goes unescaped into quoted PPD strings, so it must not contain a double quote. CUPS
    // reports the NickName as the queue's make and model.
    const QByteArray model = modelName.toUtf8();
    return QByteArray("*PPD-Adobe: \"4.3\"\n"
                      "*FormatVersion: \"4.3\"\n"
                      "*FileVersion: \"1.0\"\n"
                      "*LanguageVersion: English\n"
                      "*LanguageEncoding: ISOLatin1\n"
                      "*PCFileName: \"TESTQ.PPD\"\n"
                      "*Manufacturer: \"Test\"\n"
                      "*Product: \"(") +
           model + ")\"\n*ModelName: \"" + model + "\"\n*ShortNickName: \"" + model +
           "\"\n*NickName: \"" + model +
           "\"\n"
           "*PSVersion: \"(3010.000) 0\"\n"
           "*LanguageLevel: \"3\"\n"
           "*OpenUI *PageSize: PickOne\n"
           "*DefaultPageSize: A4\n"
           "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
           "*CloseUI: *PageSize\n"
           "*OpenUI *PageRegion: PickOne\n"
           "*DefaultPageRegion: A4\n"
           "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
           "*CloseUI: *PageRegion\n"
           "*DefaultImageableArea: A4\n"
           "*ImageableArea A4/A4: \"18 18 577 824\"\n"
           "*DefaultPaperDimension: A4\n"
           "*PaperDimension A4/A4: \"595 842\"\n"
           "*DefaultFont: Courier\n";
}

QProcessEnvironment environmentWith(const QStringList &changes)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &change : changes) {
        // Split at the first equals sign, so a value may contain more of them. "LANG=C" sets LANG
        // and "CUPS_SERVER=" removes CUPS_SERVER; a variable cannot be set to empty text this way.
        const int equals = change.indexOf('=');
        const QString name = change.left(equals);
        const QString value = change.mid(equals + 1);
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    }
    return environment;
}

int runTool(const QString &program, const QStringList &arguments, const QStringList &environment,
            QByteArray *out, QByteArray *err, int timeoutMs)
{
    // -1 stands for a program that did not start, ran too long or crashed. The time-out applies to
    // the start and to the run separately, so a call can take about twice as long.
    QProcess process;
    process.setProcessEnvironment(environmentWith(environment));
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return -1;
    // A tool that reads its standard input sees the end at once instead of waiting until the
    // time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

PrivateCups::~PrivateCups()
{
    stop();
}

bool PrivateCups::start()
{
    // Keep the machine's configuration, without its queues.
    QDir().mkpath(SavedConfig);
    QDir().mkpath(PpdFolder);
    // The trailing "/." copies the folder's contents, hidden files included, rather than the
    // folder itself; -a keeps owners and modes.
    if (runTool("cp", {"-a", "/etc/cups/.", SavedConfig}) != 0) {
        lastError = "cannot copy /etc/cups";
        return false;
    }
    QDir saved(SavedConfig);
    // The trailing stars also catch backups such as printers.conf.O.
    for (const QString &name :
         saved.entryList({"printers.conf*", "classes.conf*", "subscriptions.conf*"}, QDir::Files))
        saved.remove(name);
    QDir(saved.filePath("ppd")).removeRecursively();

    // The mount on /run also hides any socket or pid file that the machine's own scheduler keeps
    // there. When one mount fails, the earlier ones stay.
    for (const char *folder :
         {"/etc/cups", "/var/spool/cups", "/var/cache/cups", "/var/log/cups", "/run"}) {
        if (!vexatest::mountTmpfs(folder)) {
            lastError = QString("cannot mount tmpfs on %1").arg(folder);
            return false;
        }
    }
    // The fresh mounts are empty, so the subfolders have to be made again; ppd was left out of the
    // saved copy on purpose.
    QDir().mkpath("/run/cups");
    QDir().mkpath("/var/spool/cups/tmp");
    QDir().mkpath("/etc/cups/ppd");
    if (runTool("cp", {"-a", QString(SavedConfig) + "/.", "/etc/cups"}) != 0) {
        lastError = "cannot restore the configuration";
        return false;
    }

    QFile conf("/etc/cups/cupsd.conf");
    if (!conf.open(QIODevice::ReadOnly)) {
        lastError = "no cupsd.conf";
        return false;
    }
    QString text = QString::fromUtf8(conf.readAll());
    conf.close();
    // Replaces an active Browsing line, whatever its value; a commented one does not match. If the
    // file had none, the check below appends it. With browsing off the scheduler does not
    // advertise the test queues on the network.
    text.replace(
        QRegularExpression("^\\s*Browsing\\s+\\S+\\s*$", QRegularExpression::MultilineOption),
        "Browsing No");
    if (!text.contains(QRegularExpression("^Browsing No$", QRegularExpression::MultilineOption)))
        text += "\nBrowsing No\n";
    // requestCount needs each request in the log. MaxLogSize 0 turns rotation off, as a rotated
    // log would make the count drop. The old lines go first, so that only the appended ones apply.
    if (logEveryRequest) {
        text.remove(QRegularExpression("^\\s*(AccessLogLevel|MaxLogSize)\\s.*$",
                                       QRegularExpression::MultilineOption));
        text += "\nAccessLogLevel all\nMaxLogSize 0\n";
    }
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        lastError = "cannot write cupsd.conf";
        return false;
    }
    conf.write(text.toUtf8());
    conf.close();
    return launch();
}

bool PrivateCups::launch()
{
    // The scheduler and its backends never see a printer that the test
    // emulates for the service alone.
    cupsd.setProcessEnvironment(environmentWith({"LD_PRELOAD=", "UMOCKDEV_DIR="}));
    cupsd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cupsd.setStandardOutputFile(QProcess::nullDevice());
    // With -f cupsd stays in the foreground; otherwise it would detach, and QProcess would take it
    // for ended.
    cupsd.start("/usr/sbin/cupsd", {"-f"});
    if (!cupsd.waitForStarted(5000)) {
        lastError = "cannot start /usr/sbin/cupsd";
        return false;
    }
    // A started process is not yet a scheduler that answers, and lpadmin would fail in between.
    if (!waitUntilRunning(10000)) {
        lastError = "cupsd did not report \"scheduler is running\"";
        stop();
        return false;
    }
    return true;
}

bool PrivateCups::waitUntilRunning(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QByteArray out;
        // lpstat -r exits 0 even when the scheduler is down: read its words.
        runTool("lpstat", {"-r"}, {"LANG=C", "LC_ALL=C", "CUPS_SERVER="}, &out);
        if (out.contains("scheduler is running"))
            return true;
        // A daemon that has quit will not answer any more, so the rest of the time is not waited
        // out.
        if (cupsd.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

void PrivateCups::stop()
{
    if (cupsd.state() == QProcess::NotRunning)
        return;
    // A polite end first: cupsd writes changed queue files on its way out, and restart relies on
    // them.
    cupsd.terminate();
    if (!cupsd.waitForFinished(10000)) {
        cupsd.kill();
        cupsd.waitForFinished();
    }
}

bool PrivateCups::restart()
{
    stop();
    // Not start, which would mount empty folders over the queues and the access log.
    return launch();
}

int PrivateCups::requestCount(const QString &operation) const
{
    QFile log("/var/log/cups/access_log");
    // No log yet counts as no requests. The count covers the whole log, across restarts too, so a
    // test interested in one step compares the values before and after it.
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    // ... "POST / HTTP/1.1" 200 182 Get-Jobs successful-ok
    const QByteArray answered = " " + operation.toLatin1() + " successful-ok";
    int count = 0;
    while (!log.atEnd()) {
        // The leading space in answered demands the whole operation name: Get-Printers does not
        // count CUPS-Get-Printers.
        if (log.readLine().trimmed().endsWith(answered))
            ++count;
    }
    return count;
}

bool PrivateCups::running() const
{
    return cupsd.state() == QProcess::Running;
}

bool PrivateCups::lpadmin(const QStringList &arguments)
{
    QByteArray err;
    // lpadmin warns on stderr that drivers are deprecated and still exits 0.
    const int code = runTool("lpadmin", arguments, {"LC_ALL=C", "CUPS_SERVER="}, nullptr, &err);
    if (code != 0) {
        lastError = QString("lpadmin %1: %2").arg(arguments.join(' '), QString::fromUtf8(err));
        return false;
    }
    return true;
}

bool PrivateCups::addQueue(const QString &name, const QString &uri, const QString &modelName)
{
    // addQueue and setModel share the counter, so each call writes a new file and none replaces a
    // PPD handed over earlier.
    const QString ppd = QString("%1/%2.ppd").arg(PpdFolder).arg(++ppdCount);
    QFile file(ppd);
    if (!file.open(QIODevice::WriteOnly) || file.write(minimalPpd(modelName)) < 0) {
        lastError = "cannot write " + ppd;
        return false;
    }
    // Closing flushes the buffered text; lpadmin, a separate process, must find the file complete.
    file.close();
    // After -p, -E enables the queue and lets it accept jobs; placed before -p it would ask for
    // encryption instead.
    return lpadmin({"-p", name, "-E", "-v", uri, "-P", ppd});
}

bool PrivateCups::setUri(const QString &name, const QString &uri)
{
    return lpadmin({"-p", name, "-v", uri});
}

bool PrivateCups::setModel(const QString &name, const QString &modelName)
{
    const QString ppd = QString("%1/%2.ppd").arg(PpdFolder).arg(++ppdCount);
    QFile file(ppd);
    if (!file.open(QIODevice::WriteOnly) || file.write(minimalPpd(modelName)) < 0) {
        lastError = "cannot write " + ppd;
        return false;
    }
    file.close();
    // For an existing queue lpadmin -p changes just what is given, so the address stays.
    return lpadmin({"-p", name, "-P", ppd});
}

bool PrivateCups::removeQueue(const QString &name)
{
    return lpadmin({"-x", name});
}

QStringList PrivateCups::listedNames()
{
    QByteArray out;
    // The exit status is ignored: without queues or without a server the list is simply empty.
    // LANG and LC_ALL keep the words that the pattern below looks for in English.
    runTool("lpstat", {"-v"}, {"LANG=C", "LC_ALL=C", "CUPS_SERVER="}, &out);
    QStringList names;
    const QRegularExpression line("^device for (\\S+): ");
    for (const QByteArray &raw : out.split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            names << match.captured(1);
    }
    return names;
}

} // namespace printtest
