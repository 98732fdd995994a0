/*
 * Gives a fuzz process one private folder and a way to stop that leaves a message on stdout.
 * vxFuzzSetUp() has to run first: it silences Qt, sweeps the folders of dead processes, then
 * creates and records the folder that the path and write helpers join names to. Broken contracts
 * and fatal Qt messages abort, while a scratch file that cannot be written exits with 2, which
 * still removes the folder.
 */
#include "fuzz_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QString& scratchFolder() {
    static QString folder;
    return folder;
}

void removeScratch() {
    if (!scratchFolder().isEmpty()) QDir(scratchFolder()).removeRecursively();
}

void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtFatalMsg) return;
    std::fprintf(stdout, "qFatal: %s\n", qPrintable(msg));
    std::fflush(stdout);
    std::abort();
}

// Scratch folders of earlier runs that crashed (a crash skips the removal at
// exit): vxfuzz.PID of this user whose process is gone.
void removeStaleScratch(const QString& base) {
    const QStringList names =
        QDir(base).entryList({QStringLiteral("vxfuzz.*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        // sizeof counts the closing zero, so 7 characters are skipped: vxfuzz.123 gives 123.
        const qint64 pid = name.mid(int(sizeof("vxfuzz.") - 1)).toLongLong(&ok);
        const QString path = base + QLatin1Char('/') + name;
        struct stat st;
        // A pid of 0 or less would make kill() address groups of processes instead of one.
        if (!ok || pid <= 0 || ::lstat(QFile::encodeName(path).constData(), &st) != 0 ||
            st.st_uid != ::getuid())
            continue;
        // Signal 0 only probes. EPERM means the process lives under another user, so only ESRCH
        // frees the folder.
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) QDir(path).removeRecursively();
    }
}

}  // namespace

void vxFuzzFail(const char* file, int line, const char* cond, const QString& what) {
    // On stdout: fuzz runs close the targets' stderr, where Qt's plug-ins and
    // libtiff report every damaged input.
    std::fprintf(stdout, "%s:%d: fuzz check failed: %s: %s\n", file, line, cond, qPrintable(what));
    std::fflush(stdout);
    std::abort();
}

void vxFuzzSetUp() {
    qInstallMessageHandler(quietMessages);
    const QString base =
        ::access("/dev/shm", W_OK) == 0 ? QStringLiteral("/dev/shm") : QDir::tempPath();
    removeStaleScratch(base);
    const QString folder = base + QStringLiteral("/vxfuzz.%1").arg(qint64(::getpid()));
    QDir(folder).removeRecursively();  // a dead process's that had this pid
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
        std::fprintf(stdout, "vxfuzz: cannot create %s: %s\n", qPrintable(folder),
                     std::strerror(errno));
        std::exit(2);
    }
    // The static string is built here, before atexit() registers removeScratch(); exit runs in
    // reverse order, so the string still exists when the removal reads it.
    scratchFolder() = folder;
    std::atexit(removeScratch);
}

QString vxFuzzScratchPath(const QString& name) {
    return scratchFolder() + QLatin1Char('/') + name;
}

QString vxFuzzWriteScratch(const QString& name, const uint8_t* data, size_t size) {
    const QString path = vxFuzzScratchPath(name);
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
    file.close();
    // close() flushes what QFile buffered, so a full disk may show up only now.
    if (!ok || file.error() != QFileDevice::NoError) {
        std::fprintf(stdout, "vxfuzz: cannot write the scratch file %s (not a finding)\n",
                     qPrintable(path));
        std::fflush(stdout);
        std::exit(2);
    }
    return path;
}
