// The editor's compiled-in resources: every image the window and its cursors
// ask for, at the size the layout expects, and the Japanese translation.
// Everything is read through the resource system of a program that links
// the editor's layers (the images come with the widgets, the translation
// with the app), so the test also fails when the linker drops the resources.
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>
#include <QtTest>

namespace {

const QString kImages = QStringLiteral(":/resources/");

QImage loadImage(const QString& name) {
    return QPixmap(kImages + name).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels with some coverage; an image drawn empty has none.
int opaqueCount(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) >= 128;
    return n;
}

bool hasJapanese(const QString& s) {
    for (QChar c : s) {
        const ushort u = c.unicode();
        if ((u >= 0x3040 && u <= 0x30ff) || (u >= 0x4e00 && u <= 0x9fff)) return true;
    }
    return false;
}

}  // namespace

class TstResources : public QObject {
    Q_OBJECT
  private slots:
    void imageLoadsAtItsSize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        const QSize tool(24, 24);
        for (const char* n :
             {"brush_green", "brush_red", "brush_blue", "drink_green", "drink_red", "drink_blue",
              "set_green", "set_red", "set_blue", "selection", "hand_point", "brush1",
              "brush4_green", "brush4_red", "undo", "redo", "fgcolor_picker", "bgcolor_picker"})
            QTest::newRow(n) << QString(n) << tool;
        QTest::newRow("compute") << "compute" << QSize(20, 24);
        QTest::newRow("zoomout") << "zoomout" << QSize(16, 16);
        QTest::newRow("zoomin") << "zoomin" << QSize(16, 16);
        QTest::newRow("zoomfit") << "zoomfit" << QSize(18, 18);
        QTest::newRow("zoom11") << "zoom11" << QSize(18, 18);
        QTest::newRow("window") << "window" << QSize(28, 18);
        QTest::newRow("window_split_hor") << "window_split_hor" << QSize(28, 18);
        QTest::newRow("window_split_4way") << "window_split_4way" << QSize(28, 18);
        QTest::newRow("fillcursor_green") << "fillcursor_green" << QSize(20, 20);
        QTest::newRow("fillcursor_red") << "fillcursor_red" << QSize(20, 20);
        QTest::newRow("fillcursor_blue") << "fillcursor_blue" << QSize(20, 20);
        QTest::newRow("myApp_icon") << "myApp_icon" << QSize(64, 64);
        QTest::newRow("vxlogo") << "vxlogo" << QSize(60, 24);
    }
    // Each image exists, has the size its button, label or cursor is laid out
    // for, and has been drawn on (at least a tenth of its pixels mostly
    // covered; even the thin marquee passes that). A high-density
    // twin, where one exists, is exactly twice the size.
    void imageLoadsAtItsSize() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QImage img = loadImage(name + ".png");
        QVERIFY2(!img.isNull(), qPrintable(name));
        QCOMPARE(img.size(), size);
        QVERIFY2(opaqueCount(img) * 10 >= size.width() * size.height(), qPrintable(name));
        const QString twin = kImages + name + "@2x.png";
        if (QFile::exists(twin)) QCOMPARE(QPixmap(twin).size(), size * 2);
    }

    void cursorHotSpotIsOpaqueAndOutlined_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("hotSpot");
        QTest::newRow("fillcursor_green") << "fillcursor_green" << QPoint(9, 19);
        QTest::newRow("fillcursor_red") << "fillcursor_red" << QPoint(9, 19);
        QTest::newRow("fillcursor_blue") << "fillcursor_blue" << QPoint(9, 19);
        QTest::newRow("fgcolor_picker") << "fgcolor_picker" << QPoint(2, 19);
        QTest::newRow("bgcolor_picker") << "bgcolor_picker" << QPoint(2, 19);
    }
    // The pixel the cursor acts on is fully opaque, so the user sees exactly
    // where a fill starts or a colour is picked. The shape's rim (opaque
    // pixels next to transparent ones) is light, so the cursor shows on dark
    // pictures as well as light ones. Cursors have no high-density twin,
    // whose hot spot would not match.
    void cursorHotSpotIsOpaqueAndOutlined() {
        QFETCH(QString, name);
        QFETCH(QPoint, hotSpot);
        const QImage img = loadImage(name + ".png");
        QVERIFY(!img.isNull());
        QCOMPARE(qAlpha(img.pixel(hotSpot)), 255);
        int rim = 0, lightRim = 0, dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (qAlpha(c) < 128) continue;
                if (qGray(c) < 100) ++dark;
                bool edge = false;
                for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q(x + d.x(), y + d.y());
                    edge |= img.rect().contains(q) && qAlpha(img.pixel(q)) < 128;
                }
                if (!edge) continue;
                ++rim;
                lightRim += qGray(c) >= 200;
            }
        QVERIFY2(
            rim > 0 && lightRim * 10 >= rim * 9,
            qPrintable(QString("%1: %2 of %3 rim pixels light").arg(name).arg(lightRim).arg(rim)));
        QVERIFY2(dark > 0, "the drawing inside the outline must contrast with it");
        QVERIFY(!QFile::exists(kImages + name + "@2x.png"));
    }

    // The toolkit asks for the full locale name first and falls back to the
    // language alone, so "ja_JP" finds vxnimbra3_ja.qm.
    void japaneseTranslationLoadsForJapanLocale() {
        QVERIFY(QFile::exists(":/translations/vxnimbra3_ja.qm"));
        QTranslator t;
        QVERIFY(t.load(QStringLiteral("vxnimbra3_") + QLocale("ja_JP").name(),
                       QStringLiteral(":/translations")));
        QVERIFY(!t.isEmpty());
        QTranslator byLocale;
        QVERIFY(byLocale.load(QLocale("ja_JP"), "vxnimbra3", "_", ":/translations"));
    }

    void textIsTranslated_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        const struct {
            const char* context;
            const char* source;
        } rows[] = {
            {"MyMainWindow", "Compute Mask"},
            {"MyMainWindow", "(Q) KEEP brush"},
            {"MyMainWindow", "(Ctrl-Shift-Z) Redo"},
            {"MyMainWindow", "(Ctrl-Alt-0) Zoom to 100%"},
            {"MyMainWindow", "Single Color Selection"},
            {"MyMainWindow", "(For KEEP view only)"},
            {"MyMainWindow", "Load Trimap/Mask ..."},
            {"MyMainWindow", "Brush over the area that you want to compute. "},
            {"MyMainWindow", "Brush out the object with specfied FB color."},
            {"MyMainWindow",
             "Determine the brightness of the mask. Increasing this parameter will \ngive you "
             "more detail by making the weaker mask details stronger."},
            {"MyMainWindow",
             "Split the preview into four differnt views: \n  - top-left, current view (before "
             "the split), \n  - top-right, Mask view,\n  - bottom-left, Original Image view,\n  "
             "- bottom-right, Keep view. \nOnly the top-left view can be switched."},
            {"MyMainWindow",
             "The Selection tool allows you to select a region of interest to isoloate your "
             "work area to the selected area only. This can speed up the refinement process."},
            {"MyMainWindow",
             "<h3>Reminder</h3><p>You have not processed your mask yet. Please select the "
             "Compute button to complete your mask before pressing OK in the main window."},
            {"MyMainWindow",
             "<h3>TriMap/Mask Failed To Load</h3><p>Please make sure that the trimap or mask is "
             "for this image."},
            {"MyMainWindow", "The plug-in is processing the image ..."},
            {"VxImageData",
             "<h3>Cannot Compute</h3><p>Please reduce the compute (blue) area by adding more KEEP "
             "or CUT marks."},
            {"VxImageData", "<h3>Unknow Engine Error</h3><p>Please contact Orvex Labs support"},
            {"VxTrace", "Dump Trace"},
            {"VxTrace", "Save File"},
            {"VxTrace",
             "The plug-in has encounterred an error, and it will terminate. \n<p>Please contact "
             "our techincal support with the dumped trace file, or \nSearch Orvex Knowledge Base "
             "for possible solution."},
            {"VXApp", "Proc Engine Not Found"},
        };
        for (const auto& r : rows)
            QTest::addRow("%s: %.40s", r.context, r.source) << r.context << r.source;
    }
    // The English source, exactly as the code passes it (line breaks and
    // misspellings included), finds a Japanese text that keeps the rich-text
    // tags and the leading shortcut hint.
    void textIsTranslated() {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QTranslator t;
        QVERIFY(t.load(":/translations/vxnimbra3_ja.qm"));
        QVERIFY(QCoreApplication::installTranslator(&t));
        const QString ja = QCoreApplication::translate(qPrintable(context), qPrintable(source));
        // The same source under another context stays English: the context
        // names are part of the contract with the code.
        const QString elsewhere = QCoreApplication::translate("NoSuchContext", qPrintable(source));
        QCoreApplication::removeTranslator(&t);
        QCOMPARE(elsewhere, source);
        QVERIFY(!ja.isEmpty());
        QVERIFY2(ja != source, "untranslated");
        QVERIFY2(hasJapanese(ja), qPrintable(ja));
        for (const char* tag : {"<h3>", "</h3>", "<p>", "</p>"})
            QCOMPARE(ja.count(tag), source.count(tag));
        static const QRegularExpression hint(R"(^\([^)]+\) )");
        const QRegularExpressionMatch m = hint.match(source);
        if (m.hasMatch()) QVERIFY2(ja.startsWith(m.captured()), qPrintable(ja));
    }
};

QTEST_MAIN(TstResources)
#include "tst_resources.moc"
