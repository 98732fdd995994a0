// The exchange record of one editing run and the names of its three segments.
//
// The host plug-in creates the segments before it starts the editor and the
// editor opens them by the same names (CVXIPC, count 0):
//   IPC_PARAM_SEGMENT  one IPCParams2
//   IPC_MASK_SEGMENT   unsigned char, height * maskBytesPerLine: 8-bit mask
//   IPC_ARGB_SEGMENT   unsigned char, height * argbBytesPerLine: pixels as
//                      bytes blue, green, red, alpha (0xAARRGGBB little-endian)
//
// Both processes interpret the record's bytes, so its layout is fixed: 320
// bytes, little-endian, natural alignment; the static_asserts below pin every
// offset. Reserved bytes and fields nobody writes stay zero (a new segment is
// zero-filled). The editor writes `status` last, so a value other than
// IPC_STATUS_PENDING tells the plug-in that the result fields are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

inline constexpr char IPC_PARAM_SEGMENT[] = "__orvexNimbra_param";
inline constexpr char IPC_MASK_SEGMENT[] = "__orvexNimbra_mask";
inline constexpr char IPC_ARGB_SEGMENT[] = "__orvexNimbra_argb";

// Values of IPCParams2::status.
inline constexpr std::uint8_t IPC_STATUS_PENDING = 255;  // no result yet; at the end: editor died
inline constexpr std::uint8_t IPC_STATUS_OK = 0;         // OK: the mask segment holds the result
inline constexpr std::uint8_t IPC_STATUS_CANCELLED = 1;  // the user cancelled
inline constexpr std::uint8_t IPC_STATUS_ERROR = 2;      // the editor failed; `message` says why

// Size of IPCParams2::message including its terminating NUL.
inline constexpr std::size_t IPC_MESSAGE_SIZE = 258;

// The plug-in's parameter block, carried through the record untouched.
struct IPCFilterParams {
    std::int32_t intValue;
    std::uint32_t padding;
    double doubleValue;
};

struct IPCParams2 {
    std::uint8_t displayDialog;      // plug-in: 1 when the dialog is to be shown
    std::uint8_t status;             // IPC_STATUS_...; the editor writes it last
    char message[IPC_MESSAGE_SIZE];  // NUL-terminated error text with IPC_STATUS_ERROR
    std::int32_t width;              // pixels
    std::int32_t height;             // pixels
    std::int32_t argbBytesPerLine;   // image stride: width * 4
    std::uint8_t reserved272[8];
    std::int32_t maskBytesPerLine;  // mask stride: width rounded up to a multiple of 4
    std::int32_t hasLayerMask;      // plug-in: 1 layer mask, 0 transparency
    std::uint8_t reserved288[4];
    std::int32_t fgRcvApplied;  // editor: 1 when recovered colours are in the image segment
    std::uint8_t reserved296[8];
    IPCFilterParams filterParams;  // plug-in's copy; the editor never touches it
};

static_assert(std::is_trivially_copyable_v<IPCParams2> && std::is_standard_layout_v<IPCParams2>);
static_assert(sizeof(IPCFilterParams) == 16);
static_assert(offsetof(IPCFilterParams, intValue) == 0);
static_assert(offsetof(IPCFilterParams, doubleValue) == 8);
static_assert(sizeof(IPCParams2) == 320);
static_assert(offsetof(IPCParams2, displayDialog) == 0);
static_assert(offsetof(IPCParams2, status) == 1);
static_assert(offsetof(IPCParams2, message) == 2);
static_assert(offsetof(IPCParams2, width) == 260);
static_assert(offsetof(IPCParams2, height) == 264);
static_assert(offsetof(IPCParams2, argbBytesPerLine) == 268);
static_assert(offsetof(IPCParams2, reserved272) == 272);
static_assert(offsetof(IPCParams2, maskBytesPerLine) == 280);
static_assert(offsetof(IPCParams2, hasLayerMask) == 284);
static_assert(offsetof(IPCParams2, reserved288) == 288);
static_assert(offsetof(IPCParams2, fgRcvApplied) == 292);
static_assert(offsetof(IPCParams2, reserved296) == 296);
static_assert(offsetof(IPCParams2, filterParams) == 304);

// Row strides for a layer `width` pixels wide; width in 1 .. INT32_MAX / 4.
constexpr std::int32_t ipcArgbBytesPerLine(std::int32_t width) {
    return width * 4;
}
constexpr std::int32_t ipcMaskBytesPerLine(std::int32_t width) {
    return (width + 3) / 4 * 4;
}

// Writes `text` into `message`, cut to IPC_MESSAGE_SIZE - 1 characters and
// always NUL-terminated; null gives an empty message.
inline void ipcSetMessage(IPCParams2& record, const char* text) {
    const std::size_t n = text ? strnlen(text, IPC_MESSAGE_SIZE - 1) : 0;
    if (n) std::memcpy(record.message, text, n);
    record.message[n] = '\0';
}
