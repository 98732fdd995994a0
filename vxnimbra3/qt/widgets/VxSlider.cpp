#include "VxSlider.h"

#include <QAbstractSlider>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

VxSlider::VxSlider(QWidget* parent, QString title, QString code, double min, double max,
                   double defaultValue, QString format, bool tracking)
    : QWidget(parent),
      m_code(code),
      m_min(min),
      m_max(max),
      m_value(defaultValue),
      m_default(defaultValue),
      m_format(format),
      m_tracking(tracking),
      m_wholeNumbers(format.size() > 3 && format.at(3) == QLatin1Char('0')) {
    if (objectName().isEmpty()) setObjectName("VxSlider");

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(int(m_min), int(m_max));
    m_slider->setTracking(m_tracking);

    QFont small = font();
    // The slider's 10-point texts were sized for displays where a point is a
    // pixel; at 96 dpi 10 points are 13 pixels and a title such as "Mask
    // Hardness" no longer fits beside the text box in the 142-pixel panels.
    // A fixed 12-pixel size keeps the layout's proportions on every display.
    small.setPixelSize(12);

    m_label = new QLabel(title, this);
    m_label->setFont(small);
    m_label->setBuddy(m_slider);

    // No validator on purpose: anything typed is read as a number on each
    // edit (0 when it is not one) and only clamped when editing ends.
    m_edit = new QLineEdit(this);
    m_edit->setFont(small);
    m_edit->setFixedHeight(12);
    m_edit->setMaximumWidth(30);
    m_edit->setMaxLength(3);
    m_edit->setAlignment(Qt::AlignRight);
    m_edit->setFrame(false);
    m_edit->setFocusPolicy(Qt::StrongFocus);

    auto* row = new QHBoxLayout;
    row->addWidget(m_label);
    row->addStretch();
    row->addWidget(m_edit);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    column->addWidget(m_slider);

    // This order matters: owners connect to m_slider's valueChanged(int) after
    // construction, so setValue(int) has already updated m_value when they run.
    connect(m_slider, &QSlider::valueChanged, this, &VxSlider::setValue);
    connect(m_slider, &QSlider::sliderMoved, this, &VxSlider::setValue);
    connect(m_slider, &QSlider::sliderReleased, this, &VxSlider::doSliderReleased);
    connect(m_slider, &QSlider::actionTriggered, this, &VxSlider::doActionTriggered);
    connect(m_edit, &QLineEdit::textEdited, this, &VxSlider::doValueChanged);
    // Qt 6 emits editingFinished on focus loss only when the text changed
    // since the last emission (Return always emits it).
    connect(m_edit, &QLineEdit::editingFinished, this, &VxSlider::doEditFinished);
    m_edit->installEventFilter(this);
    m_slider->installEventFilter(this);
}

void VxSlider::updateSlider(double v) {
    if (v > m_max) v = m_max;
    if (v < m_min) v = m_min;
    m_value = v;
    m_slider->setValue(int(m_value));
    showValue();
}

void VxSlider::showValue() {
    if (m_wholeNumbers)
        m_edit->setText(QString::number(int(m_value)));
    else
        m_edit->setText(QString::number(m_value, 'f', 2));
}

void VxSlider::setValue(int value) {
    m_typing = false;
    m_value = value;
    showValue();
}

void VxSlider::doSliderReleased() {
    emit sliderChanged(this);
}

void VxSlider::doActionTriggered(int action) {
    // The slider applies the action's new position after this slot returns;
    // that position reaches setValue(int) and the owners through valueChanged.
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
        case QAbstractSlider::SliderSingleStepSub:
        case QAbstractSlider::SliderPageStepAdd:
        case QAbstractSlider::SliderPageStepSub:
            setValue(m_slider->value());
            break;
        case QAbstractSlider::SliderToMinimum:
            setValue(int(m_min));
            break;
        case QAbstractSlider::SliderToMaximum:
            setValue(int(m_max));
            break;
        default:
            return;
    }
    emit sliderChanged(this);
}

void VxSlider::doValueChanged(QString valStr) {
    // Read on every keystroke; clamping and notification wait for the end of
    // the edit.
    if (!m_typing) {
        m_typing = true;
        m_valueBeforeTyping = m_value;
    }
    m_value = valStr.toDouble();
}

void VxSlider::doEditFinished() {
    m_typing = false;
    if (m_value > m_max) {
        m_value = m_max;
        m_edit->setText(QString::number(m_value, 'g', 6));
    }
    if (m_value < m_min) {
        m_value = m_min;
        m_edit->setText(QString::number(m_value, 'g', 6));
    }
    m_slider->setValue(int(m_value));
    emit sliderChanged(this);
}

void VxSlider::keyPressEvent(QKeyEvent* event) {
    // Return and Enter come back from the text box once it has confirmed the
    // value: they end here, not at the window's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    int step = 0;
    if (event->key() == Qt::Key_BracketLeft)
        step = -10;
    else if (event->key() == Qt::Key_BracketRight)
        step = 10;
    if (step == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    m_slider->setValue(m_slider->value() + step);  // the slider keeps it in range
    setValue(m_slider->value());
    emit sliderChanged(this);
}

void VxSlider::mouseDoubleClickEvent(QMouseEvent* /*event*/) {
    updateSlider(m_default);
    emit sliderChanged(this);
}

namespace {

// Return, Enter and Esc without Ctrl, Alt or Meta: the keys the text box
// claims from the window's shortcuts.
bool isTextBoxKey(const QKeyEvent* k) {
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    return k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape;
}

}  // namespace

bool VxSlider::eventFilter(QObject* watched, QEvent* event) {
    // The mouse wheel never changes a value: scrolling a panel over a slider
    // must not alter a setting by accident.
    if (watched == m_slider && event->type() == QEvent::Wheel) return true;
    if (watched == m_edit && event->type() == QEvent::ShortcutOverride &&
        isTextBoxKey(static_cast<QKeyEvent*>(event))) {
        event->accept();  // delivered to the text box as a key press instead
        return true;
    }
    if (watched == m_edit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        isTextBoxKey(static_cast<QKeyEvent*>(event))) {
        if (m_typing) {
            m_typing = false;
            m_value = m_valueBeforeTyping;
            showValue();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
