/*
 * Shows text in a modal box that blocks until closed, and throws the caller's pointer without
 * copying the text.
 */
#include "vxmessage.h"

#include <QMessageBox>
#include <QPixmap>

void vxShowMessage(const QString& richText) {
    QMessageBox box;
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    box.setTextFormat(Qt::RichText);
    box.setText(richText);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void vxRaiseTextFailure(const char* text) {
    throw text;
}
