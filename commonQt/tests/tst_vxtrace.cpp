/*
 * Checks the trace's line format, its behaviour across saves, and the error report with its two
 * actions. reportError() blocks in a modal box, so those tests call onNextMessageBox() first; its
 * timer then fires inside the box's event loop and presses a button. The file name and URL hooks
 * replace the save dialog and the browser, which lets the tests see what would have been passed to
 * them. Each test builds its own VxTrace and leaves gVxTrace_p alone.
 */
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "VxTrace.h"

namespace {

// Runs `act` on the first modal message box that opens, from inside its own
// event loop, so a modal exec() in the code under test never waits for a person.
void onNextMessageBox(std::function<void(QMessageBox*)> act) {
    // Has no parent and must outlive this function, which returns before the box exists. It frees
    // itself after the first match.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Until a message box is the active modal widget the cast gives null, and the timer tries
        // again 10 ms later.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, so the action cannot be triggered twice. The deletion is
            // deferred because this code runs inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start();
}

// Finds a button by its exact visible label, since the action buttons are local to reportError().
// Returns null when no label matches.
QPushButton* buttonWithText(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the slot
// of the same name.
class TstVxTrace : public QObject {
    Q_OBJECT
  private slots:
    void linesInOrderWithTheirValueTexts() {
        VxTrace t;
        t.put("VQ-Main() - load Translator", QVariant("begin"));
        // The minus sign belongs to the value, so after the separator the line reads "count -
        // -128".
        t.put("count", QVariant(-128));
        t.put("flag", QVariant(true));
        t.put("nothing", QVariant());
        t.put("addr", reinterpret_cast<void*>(quintptr(0x1f00)));
        QCOMPARE(t.contents(), QByteArray("VQ-Main() - load Translator - begin\ncount - -128\n"
                                          "flag - true\nnothing - \naddr - 0x1f00\n"));
    }

    void saveClosesTheTraceAndAFailedSaveKeepsIt() {
        QTemporaryDir dir;
        VxTrace t;
        t.put("a", QVariant(1));
        // A folder that cannot hold the file: message on stderr, trace kept.
        t.saveToFile(dir.path() + "/missing/sub/trace.txt");
        // Recorded only if the failed save left the buffer open; the next save must then hold both
        // lines in order.
        t.put("b", QVariant(2));
        const QString first = dir.path() + "/first.txt";
        t.saveToFile(first);
        QFile f(first);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("a - 1\nb - 2\n"));
        // After a save nothing more is recorded and a second save is empty.
        t.put("c", QVariant(3));
        const QString second = dir.path() + "/second.txt";
        t.saveToFile(second);
        QFile g(second);
        QVERIFY(g.open(QIODevice::ReadOnly));
        // The second save still creates the file, but with the buffer closed it writes no bytes.
        QCOMPARE(g.readAll(), QByteArray());
    }

    void reportShowsCodeTextDetailsAndButtons_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("mainText");
        QTest::newRow("guard bytes") << 2005 << "IPC Memory Verify Failed"
                                     << ""
                                     << "IPC Memory Verify Failed - Error Code: 2005";
        // An empty text drops the " - " separator too, leaving the code alone as the main text.
        QTest::newRow("no text") << 2000 << ""
                                 << "cannot load image processing engine"
                                 << "Error Code: 2000";
        QTest::newRow("engine") << 7 << "Image Proc Error"
                                << "Engine traces"
                                << "Image Proc Error - Error Code: 7";
    }
    void reportShowsCodeTextDetailsAndButtons() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, details);
        QFETCH(QString, mainText);
        VxTrace t;
        QString seenText, seenInfo;
        QStringList buttons;
        QString defaultText;
        // Capturing locals by reference works here because reportError() returns only after the
        // box has closed, while they are still alive.
        onNextMessageBox([&](QMessageBox* box) {
            seenText = box->text();
            seenInfo = box->informativeText();
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            // Ends exec(). Cancel matches neither action, so this test needs no file or URL hook.
            box->button(QMessageBox::Cancel)->click();
        });
        t.reportError(code, text, details);
        QCOMPARE(seenText, mainText);
        QVERIFY(seenInfo.startsWith(details + "<p>The plug-in has encounterred an error"));
        QVERIFY(buttons.contains("Dump Trace"));
        QVERIFY(buttons.contains("Search Knowledge Base"));
        // Dump, search and Cancel; a button added to the report must be counted here.
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(defaultText, QString("Dump Trace"));
        // The trace gets the same combined message as the box, for example "Error - Image Proc
        // Error - Error Code: 7".
        QVERIFY(t.contents().endsWith("Error - " + mainText.toUtf8() + "\n"));
    }

    void dumpTraceSavesToTheChosenFileProposedOnTheDesktop() {
        QTemporaryDir dir;
        VxTrace t;
        t.put("VQ-x", QVariant("begin"));
        QString proposed;
        const QString target = dir.path() + "/dump.txt";
        // Stands in for the save dialog: it notes the proposed path but answers with one in the
        // temporary directory, so the real desktop is not touched.
        t.setFileNamePicker([&](const QString& p) {
            proposed = p;
            return target;
        });
        onNextMessageBox([](QMessageBox* box) { buttonWithText(box, "Dump Trace")->click(); });
        t.reportError(2007, "Unknown Exception from GUI", "");
        QCOMPARE(proposed, QDir::homePath() + "/Desktop/vxtrace.txt");
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The earlier line comes first and the error's own line last, which shows that the report
        // was traced before the dump was written.
        QCOMPARE(
            f.readAll(),
            QByteArray("VQ-x - begin\nError - Unknown Exception from GUI - Error Code: 2007\n"));
    }

    void searchOpensTheKnowledgeBaseForTheMessage() {
        VxTrace t;
        QUrl opened;
        t.setUrlOpener([&](const QUrl& u) {
            opened = u;
            return true;
        });
        onNextMessageBox(
            [](QMessageBox* box) { buttonWithText(box, "Search Knowledge Base")->click(); });
        t.reportError(7, "Image Proc Error", "Engine traces");
        QCOMPARE(opened.path(), QString("/support/kb/index.php"));
        QUrlQuery q(opened);
        QCOMPARE(q.queryItemValue("View"), QString("search"));
        QCOMPARE(q.queryItemValue("s"), QString("1"));
        // Full decoding gives the message back as plain text, so the comparison does not depend on
        // how the URL escapes spaces or the colon.
        QCOMPARE(q.queryItemValue("q", QUrl::FullyDecoded),
                 QString("Image Proc Error - Error Code: 7"));
        QCOMPARE(q.queryItemValue("sb"), QString("Go"));
    }
};

QTEST_MAIN(TstVxTrace)
#include "tst_vxtrace.moc"
