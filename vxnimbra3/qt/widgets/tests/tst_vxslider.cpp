/*
 * Checks a slider with a title and a text box by driving it as a user or its owner would and
 * comparing value(), the text, the handle and two notifications. In the table test each row sets
 * limits and perhaps a start value, act() performs one step written as text, and the results are
 * read afterwards. The rows show that value() can be ahead of the handle, and that valueChanged
 * reports a moved handle while sliderChanged reports a finished action such as typing or a reset,
 * even when the handle stays put. A second test drags the handle with tracking off.
 */
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>

#include "VxSlider.h"

namespace {

// What an owner connected to the inner slider's valueChanged(int) hears, and
// the value() it reads inside its slot.
struct Owner {
    // Both lists grow together, one entry per signal, so equal indices belong to the same call.
    QList<int> heard;
    QList<double> read;
    // The lambda holds the address of this Owner, so the object must stay where it is once
    // attached. Slots run in order of connection, which puts this one after those connected
    // earlier.
    void attach(VxSlider* s) {
        QObject::connect(s->getSliderPtr(), &QSlider::valueChanged, s, [this, s](int v) {
            heard << v;
            read << s->value();
        });
    }
    void clear() { heard.clear(), read.clear(); }
};

QWheelEvent wheelUp(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    return QWheelEvent(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
}

QRect handleRect(QSlider* s) {
    // QSlider's own initStyleOption() is protected, so the option is filled here by hand; the
    // style needs range and position to place the handle.
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    opt.upsideDown = s->invertedAppearance();
    opt.subControls = QStyle::SC_All;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
}

// Performs one user or owner action given as "verb argument".
void act(VxSlider* s, const QString& step) {
    // The first space parts verb and argument; an empty step does nothing, for the row that looks
    // at a new widget.
    const QString verb = step.section(' ', 0, 0);
    const QString arg = step.section(' ', 1);
    QLineEdit* edit = s->textBox();
    QSlider* slider = s->getSliderPtr();
    if (verb.isEmpty()) {
    } else if (verb == "update") {
        s->updateSlider(arg.toDouble());
    } else if (verb == "edit" || verb == "type") {
        // Selecting all first makes the typed text replace the old one. Without Return, "edit"
        // leaves the input unconfirmed.
        edit->selectAll();
        QTest::keyClicks(edit, arg);
        if (verb == "type") QTest::keyClick(edit, Qt::Key_Return);
    } else if (verb == "leave") {
        // Typing, then the focus moves on to the inner slider.
        s->show();
        s->activateWindow();
        // A widget has the keyboard focus only in an active window, so wait for that before moving
        // the focus.
        QVERIFY(QTest::qWaitForWindowActive(s));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, arg);
        slider->setFocus();
        QVERIFY(slider->hasFocus());
    } else if (verb == "key") {
        // Sent to the inner slider, which does not use the key: it reaches
        // the widget as it does in the window.
        QTest::keyClick(slider, arg.at(0).toLatin1());
    } else if (verb == "wheel") {
        // The same event moves a slider without the filter, so a pass below
        // means the filter, not a dead event, kept the value.
        QSlider bare(Qt::Horizontal);
        bare.setRange(slider->minimum(), slider->maximum());
        bare.setValue(slider->value());
        bare.resize(slider->size());
        QWheelEvent control = wheelUp(&bare);
        QApplication::sendEvent(&bare, &control);
        QVERIFY2(bare.value() != slider->value(), "the wheel event does not move a bare slider");
        QWheelEvent e = wheelUp(slider);
        QApplication::sendEvent(slider, &e);
    } else if (verb == "dclick") {
        // The title label ignores the mouse, so the double-click reaches the widget.
        QTest::mouseDClick(s->findChild<QLabel*>(), Qt::LeftButton);
    } else if (verb == "action") {
        const QHash<QString, QAbstractSlider::SliderAction> actions = {
            {"max", QAbstractSlider::SliderToMaximum},
            {"min", QAbstractSlider::SliderToMinimum},
            {"page+", QAbstractSlider::SliderPageStepAdd},
            {"step-", QAbstractSlider::SliderSingleStepSub}};
        // value() would return the do-nothing action for an unknown name, so the name is checked
        // first.
        QVERIFY2(actions.contains(arg), qPrintable(step));
        slider->triggerAction(actions.value(arg));
    } else if (verb == "position") {
        slider->setSliderPosition(arg.toInt());  // a SliderMove action
    } else {
        QFAIL(qPrintable("unknown step " + step));
    }
}

}  // namespace

class TstVxSlider : public QObject {
    Q_OBJECT
  private slots:
    void actionsReachTheOwner_data() {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("def");
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("start");  // NaN: no updateSlider before the action
        QTest::addColumn<QString>("step");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("handle");
        QTest::addColumn<QList<int>>("heard");  // by the owner's valueChanged slot
        QTest::addColumn<int>("changed");       // sliderChanged emissions

        const double none = qQNaN();
        const QString whole = "%3.0f";
        using L = QList<int>;
        // clang-format off
        QTest::newRow("fresh: empty box, handle at min") << 1. << 255. << 10. << whole << none << "" << 10. << "" << 1 << L{} << 0;
        // A new widget reads 10, its default, while the handle stands at the minimum, so setting
        // 10 does move the handle and is heard.
        QTest::newRow("first updateSlider")      << 1. << 255. << 10. << whole << none << "update 10" << 10. << "10" << 10 << L{10} << 0;
        // The value is limited to 1, where the handle already is, and QSlider does not signal an
        // unchanged value.
        QTest::newRow("updateSlider below min")  << 1. << 255. << 10. << whole << none << "update 0" << 1. << "1" << 1 << L{} << 0;
        QTest::newRow("updateSlider above max")  << 1. << 255. << 10. << whole << 10. << "update 999" << 255. << "255" << 255 << L{255} << 0;
        QTest::newRow("updateSlider above, at max") << 1. << 255. << 10. << whole << 255. << "update 999" << 255. << "255" << 255 << L{} << 0;
        // The fraction is cut before the text is made: rounding 7.9 for display would have shown
        // 8.
        QTest::newRow("updateSlider fraction")   << 0. << 100. << 0. << whole << 0. << "update 7.9" << 7. << "7" << 7 << L{7} << 0;
        // Two decimals, cut to the box's three characters.
        QTest::newRow("two-decimal text")        << 0. << 100. << 0. << "%5.2f" << 0. << "update 0.5" << 0.5 << "0.5" << 0 << L{} << 0;
        // value() follows the text box at once, here 42, while the handle waits at 10 for the
        // confirmation.
        QTest::newRow("edit without Return")     << 1. << 255. << 10. << whole << 10. << "edit 42" << 42. << "42" << 10 << L{} << 0;
        QTest::newRow("typed in range")          << 1. << 255. << 10. << whole << 10. << "type 42" << 42. << "42" << 42 << L{42} << 1;
        QTest::newRow("typed above max")         << 1. << 255. << 10. << whole << 10. << "type 300" << 255. << "255" << 255 << L{255} << 1;
        QTest::newRow("typed, focus leaves")     << 1. << 255. << 10. << whole << 10. << "leave 300" << 255. << "255" << 255 << L{255} << 1;
        // Correcting 300 to 255 leaves the handle in its place, so valueChanged stays silent, yet
        // sliderChanged still reports the entry.
        QTest::newRow("typed above, at max")     << 1. << 255. << 10. << whole << 255. << "type 300" << 255. << "255" << 255 << L{} << 1;
        QTest::newRow("typed the same position") << 1. << 255. << 10. << whole << 10. << "type 10" << 10. << "10" << 10 << L{} << 1;
        // Text that is no number counts as 0 and is then brought into range, here up to 1.
        QTest::newRow("letters, min above 0")    << 1. << 255. << 10. << whole << 10. << "type abc" << 1. << "1" << 1 << L{1} << 1;
        QTest::newRow("letters, min 0")          << 0. << 100. << 0. << whole << 50. << "type abc" << 0. << "0" << 0 << L{0} << 1;
        QTest::newRow("] at 95")                 << 0. << 100. << 0. << whole << 95. << "key ]" << 100. << "100" << 100 << L{100} << 1;
        QTest::newRow("[ at 5")                  << 0. << 100. << 0. << whole << 5. << "key [" << 0. << "0" << 0 << L{0} << 1;
        QTest::newRow("] at 50")                 << 0. << 100. << 0. << whole << 50. << "key ]" << 60. << "60" << 60 << L{60} << 1;
        QTest::newRow("wheel ignored")           << 0. << 100. << 0. << whole << 50. << "wheel" << 50. << "50" << 50 << L{} << 0;
        // The reset goes to the def column, not to the start value or the minimum.
        QTest::newRow("double-click resets")     << 0. << 100. << 50. << whole << 80. << "dclick" << 50. << "50" << 50 << L{50} << 1;
        QTest::newRow("double-click at default") << 0. << 100. << 50. << whole << 50. << "dclick" << 50. << "50" << 50 << L{} << 1;
        QTest::newRow("action to maximum")       << 0. << 100. << 0. << whole << 50. << "action max" << 100. << "100" << 100 << L{100} << 1;
        QTest::newRow("action to minimum")       << 1. << 255. << 10. << whole << 50. << "action min" << 1. << "1" << 1 << L{1} << 1;
        QTest::newRow("action page add")         << 0. << 100. << 0. << whole << 50. << "action page+" << 60. << "60" << 60 << L{60} << 1;
        QTest::newRow("action step sub")         << 0. << 100. << 0. << whole << 50. << "action step-" << 49. << "49" << 49 << L{49} << 1;
        // The owner hears the moved handle, but a bare position change is not taken as an action
        // to announce.
        QTest::newRow("plain move not announced") << 0. << 100. << 0. << whole << 50. << "position 70" << 70. << "70" << 70 << L{70} << 0;
        // clang-format on
    }

    void actionsReachTheOwner() {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, def);
        QFETCH(QString, format);
        QFETCH(double, start);
        QFETCH(QString, step);

        VxSlider s(nullptr, "Title", "HRD", min, max, def, format, true);
        s.resize(200, s.sizeHint().height());
        Owner owner;
        owner.attach(&s);
        QSignalSpy changed(&s, &VxSlider::sliderChanged);
        // NaN stands for no start value. It needs isnan(), as NaN is unequal even to itself.
        if (!std::isnan(start)) s.updateSlider(start);
        // Drops what the start value caused, so the lists show the step alone.
        owner.clear();
        changed.clear();

        act(&s, step);
        // A failed check in act() returns only from act(), so without this the test would go on
        // with a half-done step.
        if (QTest::currentTestFailed()) return;

        QTEST(s.value(), "value");
        QTEST(s.textBox()->text(), "text");
        QTEST(s.getSliderPtr()->value(), "handle");
        QTEST(owner.heard, "heard");
        // The owner's slot runs after the widget's own, so value() is current there.
        for (qsizetype i = 0; i < owner.heard.size(); ++i) QCOMPARE(owner.read[i], owner.heard[i]);
        QTEST(int(changed.count()), "changed");
        for (const QList<QVariant>& args : changed) QCOMPARE(args.at(0).value<VxSlider*>(), &s);
    }

    // With tracking off the text follows the handle while it is dragged, and
    // the owner hears the value once, on release.
    void dragWithoutTrackingNotifiesOnRelease() {
        // The last argument switches tracking, which is off here so that QSlider holds back
        // valueChanged during the drag.
        VxSlider s(nullptr, "Brush Size", "", 1, 255, 10, "%3.0f", false);
        s.resize(300, s.sizeHint().height());
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        s.updateSlider(10);
        Owner owner;
        owner.attach(&s);
        QSignalSpy changed(&s, &VxSlider::sliderChanged);
        QSlider* slider = s.getSliderPtr();

        // The press must hit the handle; elsewhere on the groove it may page or jump, depending on
        // the style.
        const QPoint grab = handleRect(slider).center();
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, grab);
        QVERIFY(slider->isSliderDown());
        QTest::mouseMove(slider, QPoint(slider->width() / 2, grab.y()));
        const int mid = slider->sliderPosition();
        // The middle of 1 to 255 is about 128; the wide bounds leave room for how the style places
        // the handle.
        QVERIFY2(mid > 50 && mid < 200, qPrintable(QString::number(mid)));
        // Text and value() follow the handle, while the inner slider still holds 10 and nothing
        // has been sent.
        QCOMPARE(s.textBox()->text(), QString::number(mid));
        QCOMPARE(s.value(), double(mid));
        QCOMPARE(slider->value(), 10);
        QVERIFY(owner.heard.isEmpty());

        QTest::mouseMove(slider, QPoint(slider->width() + 40, grab.y()));
        QCOMPARE(s.textBox()->text(), QString("255"));
        QVERIFY(owner.heard.isEmpty());
        QCOMPARE(changed.count(), 0);

        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier,
                            QPoint(slider->width() + 40, grab.y()));
        // The release sends the last position once; the middle position passed on the way is not
        // reported.
        QCOMPARE(owner.heard, QList<int>{255});
        QCOMPARE(owner.read, QList<double>{255});
        QCOMPARE(s.value(), 255.0);
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_MAIN(TstVxSlider)
#include "tst_vxslider.moc"
