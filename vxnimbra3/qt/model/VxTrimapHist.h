// Undo/redo of the trimap-and-mask buffer: whole-buffer snapshots in a ring
// of 8 preallocated slots. At most 7 snapshots are reachable: the current
// state and up to 6 undo steps. Each snapshot is taken after a completed
// change (a stroke, a fill, a compute, a load), never per mouse move.
#pragma once

#include <QImage>

class VxTrimapHist {
  public:
    static constexpr int kSlots = 8;

    // Allocates all 8 slots at once (8 x stride x height bytes); throws
    // std::bad_alloc when the memory is not there.
    VxTrimapHist(int width, int height);
    // What the constructor allocates for a width x height picture.
    static quint64 bytesNeeded(int width, int height) {
        return quint64(kSlots) * ((quint64(width) + 3) / 4 * 4) * quint64(height);
    }
    ~VxTrimapHist();
    VxTrimapHist(const VxTrimapHist&) = delete;
    VxTrimapHist& operator=(const VxTrimapHist&) = delete;

    void clearAll();
    bool isEmpty() const { return m_head == m_cur; }
    // 0 when empty; bit 0 undo possible, bit 1 redo possible.
    int status() const;
    // Stores buffer as the newest snapshot; redo states are discarded and
    // the oldest snapshot goes when the ring is full.
    void add(QImage* buffer);
    bool undo(QImage* buffer);
    bool redo(QImage* buffer);

    int incIdx(int i) const { return i + 1 > m_maxIdx ? 0 : i + 1; }
    int decIdx(int i) const { return i - 1 < m_minIdx ? m_maxIdx : i - 1; }

    int stride() const { return m_stride; }

  private:
    void copyIn(QImage* buffer);
    void copyOut(QImage* buffer);

    int m_width;
    int m_height;
    unsigned char* m_buffers[32] = {};
    int m_stride;
    int m_minIdx = 0;
    int m_maxIdx = kSlots - 1;
    int m_head = 0;
    int m_cur = 0;
    int m_last = 0;
};
