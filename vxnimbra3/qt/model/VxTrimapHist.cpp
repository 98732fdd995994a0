/*
 * Keeps byte-per-pixel snapshots in a ring of slots that the constructor allocates once, so add,
 * undo and redo only copy rows. m_head marks the slot just before the oldest snapshot, m_cur the
 * current state and m_last the newest one. Adding advances m_cur and overwrites that slot; undo
 * and redo move m_cur between the two ends and copy its slot back.
 */
#include "VxTrimapHist.h"

#include <cstring>
#include <new>

VxTrimapHist::VxTrimapHist(int width, int height)
    : m_width(width > 0 ? width : 0),
      m_height(height > 0 ? height : 0),
      m_stride((m_width + 3) / 4 * 4) {
    const size_t bytes = size_t(m_stride) * size_t(m_height);
    try {
        for (int i = m_minIdx; i <= m_maxIdx; ++i) m_buffers[i] = new unsigned char[bytes];
    } catch (...) {
        // The destructor does not run when the constructor throws, so slots already obtained are
        // freed here; the others are still null, which delete[] accepts.
        for (unsigned char*& b : m_buffers) {
            delete[] b;
            b = nullptr;
        }
        throw;
    }
    clearAll();
}

VxTrimapHist::~VxTrimapHist() {
    for (unsigned char* b : m_buffers) delete[] b;
}

void VxTrimapHist::clearAll() {
    m_head = m_cur = m_last = 0;
}

int VxTrimapHist::status() const {
    if (isEmpty()) return 0;
    int s = 0;
    if (m_last != m_cur) s |= 2;
    if (m_cur != incIdx(m_head)) s |= 1;
    return s;
}

void VxTrimapHist::add(QImage* buffer) {
    m_cur = incIdx(m_cur);
    // The eighth add after clearAll() wraps m_cur to 0 and meets m_head, which moves to 1: the
    // oldest snapshot, in slot 1, is given up.
    if (m_cur == m_head) m_head = incIdx(m_head);
    m_last = m_cur;
    copyIn(buffer);
}

bool VxTrimapHist::undo(QImage* buffer) {
    if (!(status() & 1)) return false;
    m_cur = decIdx(m_cur);
    copyOut(buffer);
    return true;
}

bool VxTrimapHist::redo(QImage* buffer) {
    if (!(status() & 2)) return false;
    m_cur = incIdx(m_cur);
    copyOut(buffer);
    return true;
}

void VxTrimapHist::copyIn(QImage* buffer) {
    if (!buffer || m_cur < m_minIdx || m_cur > m_maxIdx) return;
    const uchar* src = buffer->constBits();
    const qsizetype stride = buffer->bytesPerLine();
    unsigned char* slot = m_buffers[m_cur];
    for (int y = 0; y < m_height; ++y)
        std::memcpy(slot + size_t(y) * m_stride, src + y * stride, size_t(m_width));
}

void VxTrimapHist::copyOut(QImage* buffer) {
    if (!buffer || m_cur < m_minIdx || m_cur > m_maxIdx) return;
    uchar* dst = buffer->bits();
    const qsizetype stride = buffer->bytesPerLine();
    const unsigned char* slot = m_buffers[m_cur];
    for (int y = 0; y < m_height; ++y)
        std::memcpy(dst + y * stride, slot + size_t(y) * m_stride, size_t(m_width));
}
