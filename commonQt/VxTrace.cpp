/*
 * Collects trace lines in memory and, when an error is reported, shows a modal box from which the
 * user can dump them to a file or look the error up in a browser. Both put() overloads end in the
 * QVariant one, which writes nothing once saveToFile() has closed the buffer. reportError()
 * records its own message before the box opens, so a dump taken from that box includes the error
 * itself. The free vxTracePut() functions forward to the global object.
 */
#include "VxTrace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QUrlQuery>
#include <cstdio>

VxTrace* gVxTrace_p = nullptr;

VxTrace::VxTrace() {
    // Lines are written and later read back through this one device, hence ReadWrite. Its open
    // state also tells put() whether to record.
    m_buffer.open(QIODevice::ReadWrite);
}

VxTrace::~VxTrace() = default;

void VxTrace::put(const char* label, const QVariant& value) {
    if (!m_buffer.isOpen()) return;
    QByteArray line(label ? label : "");
    line += " - ";
    // An invalid variant fails this check, so its line keeps the label and separator but has no
    // value.
    if (value.canConvert<QByteArray>()) line += value.toByteArray();
    line += '\n';
    m_buffer.write(line);
}

void VxTrace::put(const char* label, void* value) {
    put(label,
        QVariant(QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(value), 16)));
}

QByteArray VxTrace::contents() const {
    // Reads the bytes directly, whatever the position or open state, so it still returns the lines
    // after a save.
    return m_buffer.data();
}

void VxTrace::saveToFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n", qPrintable(fileName),
                     qPrintable(file.errorString()));
        return;
    }
    // An already closed buffer (a second save) has nothing left to give.
    if (m_buffer.isOpen()) {
        // Writing left the position at the end; without the rewind readAll() would return nothing.
        m_buffer.seek(0);
        file.write(m_buffer.readAll());
        m_buffer.close();
    }
    file.close();
}

QUrl VxTrace::knowledgeBaseUrl(const QString& message) {
    QUrl url(QStringLiteral(VX_MAKER_SITE) + QStringLiteral("/support/kb/index.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("View"), QStringLiteral("search"));
    query.addQueryItem(QStringLiteral("s"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("q"), message);
    query.addQueryItem(QStringLiteral("sb"), QStringLiteral("Go"));
    url.setQuery(query);
    return url;
}

void VxTrace::reportError(int code, const QString& text, const QString& details) {
    QMessageBox box;
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    const QString codeText = QStringLiteral("Error Code: %1").arg(code);
    const QString message = text.isEmpty() ? codeText : text + QStringLiteral(" - ") + codeText;
    box.setText(message);
    put("Error", message);
    box.setInformativeText(
        details + QStringLiteral("<p>") +
        tr("The plug-in has encounterred an error, and it will terminate. \n<p>Please contact our "
           "techincal support with the dumped trace file, or \nSearch Orvex Knowledge Base for "
           "possible solution."));
    QPushButton* dump = box.addButton(tr("Dump Trace"), QMessageBox::ActionRole);
    QPushButton* search = box.addButton(tr("Search Knowledge Base"), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(dump);
    box.exec();

    if (box.clickedButton() == dump) {
        const QString proposed = QDir::homePath() + QDir::separator() + QStringLiteral("Desktop") +
                                 QDir::separator() + QStringLiteral("vxtrace.txt");
        const QString name = m_pickFileName
                                 ? m_pickFileName(proposed)
                                 : QFileDialog::getSaveFileName(nullptr, tr("Save File"), proposed);
        // Cancelling the save dialog gives an empty name. The file then fails to open, and the
        // trace stays open for another try.
        saveToFile(name);
    } else if (box.clickedButton() == search) {
        const QUrl url = knowledgeBaseUrl(message);
        if (m_openUrl)
            m_openUrl(url);
        else
            QDesktopServices::openUrl(url);
    }
}

void vxTracePut(const char* label, const QVariant& value) {
    if (gVxTrace_p) gVxTrace_p->put(label, value);
}

void vxTracePut(const char* label, void* value) {
    if (gVxTrace_p) gVxTrace_p->put(label, value);
}
