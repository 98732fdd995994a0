/*
 * Holds what reading and saving a TIFF have in common: callbacks that turn libtiff's messages into
 * text, a test whether a path can be saved over, the removal of leftover temporary files, and the
 * pixel transform for the Orientation tag. Nothing here keeps state between calls; error text
 * travels through the TiffMessages object handed to libtiff as user data. The cleanup picks
 * candidates by name first, then confirms each one through an open descriptor before unlinking it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vxtiff_internal.h"

namespace vxtiff {

// Later errors leave the stored one untouched. Returning 1 marks the message as handled, so
// libtiff does not pass it on to its global handler.
int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    if (m && m->first.isEmpty()) {
        // A longer message is cut to 511 bytes plus the terminator.
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        m->first = QString::fromLocal8Bit(buf).simplified();
        if (m->first.isEmpty() && module) m->first = QString::fromLocal8Bit(module);
    }
    return 1;
}

// Returning 1 without storing anything also keeps the warning from libtiff's global handler.
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

QString sysError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString whyNotWritable(const QString& path) {
    const QByteArray target = QFile::encodeName(path);
    struct stat st;
    // stat() follows links, so the file a link points to is the one judged.
    if (::stat(target.constData(), &st) != 0) return sysError(errno);
    if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
    // The permission bits count as well as access(): a read-only file would
    // otherwise be replaced by the rename wherever its folder is writable.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return QStringLiteral("the file is read-only");
    // Catches what the bits alone do not show, such as another owner's file or a read-only file
    // system.
    if (::access(target.constData(), W_OK) != 0)
        return QStringLiteral("the file is read-only (%1)").arg(sysError(errno));
    // The save writes a new file beside it and renames it over it.
    const QString folder = QFileInfo(path).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("its folder %1 is not writable (%2)").arg(folder, sysError(errno));
    return {};
}

// For "a.tif" the prefix ".a.tif." has 7 characters, so ".a.tif.x7Qb2Z" with its 13 matches, while
// a longer or shorter ending does not.
bool isSaveTemporaryName(const QString& entry, const QString& fileName) {
    const QString prefix = "." + fileName + ".";
    if (entry.size() != prefix.size() + 6 || !entry.startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < entry.size(); ++i) {
        const QChar c = entry.at(i);
        if (!(c.isDigit() || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

void removeAbandonedSaves(const QString& path) {
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    DIR* d = ::opendir(folder.constData());
    // The cleanup is best effort: a folder that cannot be listed is no error for the caller.
    if (!d) return;
    const int dirFd = ::dirfd(d);
    // Names are collected first, so that nothing is unlinked while readdir() is still walking the
    // folder. They are kept as raw bytes, exactly as stored on disk.
    std::vector<QByteArray> found;
    while (const dirent* e = ::readdir(d))
        if (isSaveTemporaryName(QFile::decodeName(e->d_name), info.fileName()))
            found.emplace_back(e->d_name);
    for (const QByteArray& name : found) {
        // O_NOFOLLOW rejects a symbolic link and O_NONBLOCK keeps a FIFO of that name from hanging
        // the open.
        const int fd =
            ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        const UniqueFd own(fd);
        struct stat st, now;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_nlink != 1)
            continue;
        char magic[4];
        const ssize_t n = ::pread(fd, magic, sizeof magic, 0);
        const bool tiffStart =
            n == 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0 ||
                       std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0);
        if (!(n == 0 && st.st_size == 0) && !tiffStart) continue;
        // A save that is still writing holds this lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
        // The name may have been renamed away or reused since the open. Equal device and inode
        // numbers show that it still means the file locked here.
        if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlinkat(dirFd, name.constData(), 0);
    }
    ::closedir(d);
}

namespace {

// ---------------------------------------------------------------------------
// Orientation: the Orientation tag says where the stored first row and first
// column belong on screen. For a stored W x H image, displayPos() gives the
// display position of stored pixel (x, y); values 5..8 swap width and height.

struct Pos {
    int x, y;
};

// With o = 6 and a stored 3 x 2 image, (0, 0) goes to (1, 0) and (2, 1) goes to (0, 2), inside a
// display of 2 x 3.
Pos displayPos(int o, int x, int y, int w, int h) {
    switch (o) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {h - 1 - y, x};
        case 7:
            return {h - 1 - y, w - 1 - x};
        case 8:
            return {y, w - 1 - x};
        default:
            return {x, y};
    }
}

bool swapsAxes(int o) {
    return o >= 5 && o <= 8;
}

}  // namespace

// Both directions use the same displayPos() mapping, one writing to the mapped position and the
// other reading from it, so they undo each other exactly. Values outside 2..8 return src as it is.
// The casts to QRgb need 32-bit pixels.
QImage reorient(const QImage& src, int o, bool toDisplay) {
    if (o < 2 || o > 8) return src;
    const bool swap = swapsAxes(o);
    // On the way back src is in display order, so for o = 5..8 its sides are exchanged to get the
    // stored size: a 2 x 3 display gives w = 3, h = 2.
    const int w = (toDisplay || !swap) ? src.width() : src.height();  // stored size
    const int h = (toDisplay || !swap) ? src.height() : src.width();
    QImage dst = toDisplay && swap ? QImage(h, w, src.format()) : QImage(w, h, src.format());
    // A null image means the allocation failed; the caller has to test for it.
    if (dst.isNull()) return dst;
    const uchar* sBits = src.constBits();
    uchar* dBits = dst.bits();
    const qsizetype sStride = src.bytesPerLine(), dStride = dst.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Pos p = displayPos(o, x, y, w, h);
            if (toDisplay)
                reinterpret_cast<QRgb*>(dBits + p.y * dStride)[p.x] =
                    reinterpret_cast<const QRgb*>(sBits + y * sStride)[x];
            else
                reinterpret_cast<QRgb*>(dBits + y * dStride)[x] =
                    reinterpret_cast<const QRgb*>(sBits + p.y * sStride)[p.x];
        }
    }
    return dst;
}

}  // namespace vxtiff
