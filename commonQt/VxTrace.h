// The editor's in-memory trace and its error report dialog.
//
// One object lives for the whole run (gVxTrace_p). Each put() appends one
// line "label - value\n" to an in-memory buffer; the buffer reaches a file
// only when the user asks for it in the error report (saveToFile). After a
// save the buffer is closed: later lines are not recorded and a second save
// writes an empty file.
#pragma once

#include <QBuffer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

class VxTrace : public QObject {
    Q_OBJECT
  public:
    VxTrace();
    ~VxTrace() override;

    // Appends "label - text\n"; the text is the variant's conversion to bytes
    // (texts unchanged, numbers in decimal, booleans "true"/"false"; a value
    // without a text conversion gives an empty value).
    void put(const char* label, const QVariant& value);
    // Appends the address in hexadecimal with a "0x" prefix.
    void put(const char* label, void* value);

    // Writes everything collected so far to fileName, replacing its contents,
    // and closes the buffer. A file that cannot be opened gets a message on
    // standard error and leaves the trace as it was.
    void saveToFile(const QString& fileName);

    // Modal error report: "text - Error Code: N" (or the code alone), the
    // details and an explanation, with "Dump Trace" (default), "Search
    // Knowledge Base" and Cancel. Returns when the box is closed.
    void reportError(int code, const QString& text, const QString& details);

    // Everything collected so far (for tests and diagnostics).
    QByteArray contents() const;

    // The address "Search Knowledge Base" opens for a report's message.
    static QUrl knowledgeBaseUrl(const QString& message);

    // Hooks for automated runs: the save-file question and the web browser.
    // Unset, the standard save dialog and the system's browser are used.
    using FileNamePicker = std::function<QString(const QString& proposed)>;
    using UrlOpener = std::function<bool(const QUrl&)>;
    void setFileNamePicker(FileNamePicker picker) { m_pickFileName = std::move(picker); }
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

  private:
    QBuffer m_buffer;
    FileNamePicker m_pickFileName;
    UrlOpener m_openUrl;
};

extern VxTrace* gVxTrace_p;

// Traces through gVxTrace_p when it exists; a no-op before start-up made it.
void vxTracePut(const char* label, const QVariant& value);
void vxTracePut(const char* label, void* value);
