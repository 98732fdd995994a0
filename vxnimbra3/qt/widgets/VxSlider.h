// The labelled slider with a small numeric text box used for every numeric
// setting of the main window. It keeps a floating-point value next to the
// inner slider's integer position.
//
// The text box keeps its keys: Return and Enter confirm the typed value, Esc
// puts back the value it had before typing; neither reaches the window's
// shortcuts (Compute, Cancel).
//
// Owners connect to the inner slider's own valueChanged(int) (getSliderPtr())
// and read value() in their slot: the slider's connection to setValue(int) is
// made first, so value() is already up to date when an owner's slot runs.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;

class VxSlider : public QWidget {
    Q_OBJECT
  public:
    // The integer range of the inner slider is the integer parts of min and
    // max. format is printf-style; its precision digit (index 3, as in
    // "%3.0f") being '0' selects whole-number text. The constructor neither
    // positions the slider nor fills the text box: call updateSlider() with
    // the initial value.
    VxSlider(QWidget* parent, QString title, QString code, double min, double max,
             double defaultValue, QString format, bool tracking);

    double value() const { return m_value; }
    QSlider* getSliderPtr() const { return m_slider; }
    QLineEdit* textBox() const { return m_edit; }
    const QString& code() const { return m_code; }

    // Sets the value from code: clamped to [min, max]; the handle goes to its
    // integer part (reaching the owners through valueChanged(int) when the
    // position changes) and the text box shows the value.
    void updateSlider(double v);

  signals:
    // After a change the user made through this widget itself: release of the
    // handle, end of text editing, slider actions, the bracket keys, the
    // double-click reset.
    void sliderChanged(VxSlider* slider);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private slots:
    void setValue(int value);
    void doSliderReleased();
    void doActionTriggered(int action);
    void doValueChanged(QString valStr);
    void doEditFinished();

  private:
    void showValue();

    QSlider* m_slider;
    QLabel* m_label;
    QLineEdit* m_edit;
    QString m_code;
    double m_min;
    double m_max;
    double m_value;
    double m_default;
    QString m_format;
    bool m_tracking;
    bool m_wholeNumbers;
    // The value when the user began typing in the text box, for Esc.
    bool m_typing = false;
    double m_valueBeforeTyping = 0;
};
