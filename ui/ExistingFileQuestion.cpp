/*
 * Builds a modal question box that names the existing file and its folder and offers Replace, Keep
 * both and Cancel. It then maps the pressed button to an ExistingOutput. The example name in the
 * text is worked out from the same path, so it shows what the kept copy would be called.
 */
#include "ui/ExistingFileQuestion.h"

#include "container/EncryptedFileName.h"

#include <QMessageBox>
#include <QPushButton>

ExistingOutput ExistingFileQuestion::ask(QWidget* parent, const std::string& existingPath)
{
    const QString name = QString::fromStdString(EncryptedFileName::fileName(existingPath));
    const QString folder = QString::fromStdString(EncryptedFileName::directory(existingPath));
    // Uses copy number 2 to name the first extra copy as an example, not the name the file will
    // certainly get.
    const QString second =
        QString::fromStdString(EncryptedFileName::fileName(EncryptedFileName::keepBothPath(existingPath, 2)));
    // The " in <folder>" part is left out when the path has no directory.
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(Title),
                    QStringLiteral("\"%1\" already exists%2 and holds other contents than the decrypted file.")
                        .arg(name, folder.isEmpty() ? QString() : QStringLiteral(" in %1").arg(folder)),
                    QMessageBox::NoButton, parent);
    box.setInformativeText(QStringLiteral("Replace it with the decrypted file, or keep both (the decrypted file is "
                                          "saved under a new name such as \"%1\")?")
                               .arg(second));
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton* keepBoth = box.addButton(QStringLiteral("Keep both"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // The safe answer is the default: Enter keeps the person's file.
    box.setDefaultButton(keepBoth);
    box.setEscapeButton(cancel);
    // The answer is read from clickedButton() rather than from exec(), which returns an opaque
    // value for custom buttons.
    box.exec();
    if (box.clickedButton() == replace)
        return ExistingOutput::Replace;
    if (box.clickedButton() == keepBoth)
        return ExistingOutput::KeepBoth;
    // Cancel, Escape and any other way of closing the box all end here.
    return ExistingOutput::Cancel;
}
