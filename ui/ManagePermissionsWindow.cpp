#include "ui/ManagePermissionsWindow.h"

#include "container/ShareableFile.h"
#include "ui/Assets.h"
#include "ui/EventFilter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegExp>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const char* const kAccessNote =
    "Granting decryption access <b>DOES NOT SEND</b> the encrypted file to the recipients. You can send the file "
    "to the recipients separately via your preferred channel.<br>BEST PRACTICE : If the encrypted file is in "
    "Dropbox or Google Drive, you can copy its public link and put in the message below.The recipients will get "
    "an email notifying about new granted access and containing the file download link.";

// Longest file name shown whole in the title.
const int kTitleNameLimit = 80;

} // namespace

ManagePermissionsWindow::ManagePermissionsWindow(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ManagePermissionsWindow"));
    setWindowIcon(Assets::windowIcon());

    fileLabel = new QLabel(this);
    fileLabel->setObjectName(QStringLiteral("ManagePermissionsWindow_fileLabel"));
    fileLabel->setWordWrap(true);
    fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileLabel->setToolTip(QString::fromLatin1(kAccessNote));

    recipients = new QTextEdit(this);
    recipients->setObjectName(QStringLiteral("ManagePermissionsWindow_coloborators"));
    recipients->setPlaceholderText(QStringLiteral("Enter email addresses here..."));
    recipients->setAcceptRichText(false);
    // Tab moves on to the next field instead of typing a tab character.
    recipients->setTabChangesFocus(true);

    notes = new QTextEdit(this);
    notes->setObjectName(QStringLiteral("ManagePermissionsWindow_notes"));
    notes->setPlaceholderText(QStringLiteral("Message to the recipients.\n"
                                             "You can also put file's Dropbox or other shareable link here..."));
    notes->setAcceptRichText(false);
    notes->setTabChangesFocus(true);

    acceptButton = new QPushButton(QStringLiteral("Grant Access"), this);
    acceptButton->setObjectName(QStringLiteral("ManagePermissionsWindow_accept"));
    laterButton = new QPushButton(QStringLiteral("Do it Later"), this);
    laterButton->setObjectName(QStringLiteral("ManagePermissionsWindow_cancle"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileLabel);
    layout->addWidget(recipients);
    layout->addWidget(notes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(acceptButton);
    buttons->addWidget(laterButton);
    layout->addLayout(buttons);

    setMinimumSize(420, 300);

    connect(acceptButton, SIGNAL(clicked()), this, SLOT(acceptClicked()));
    connect(laterButton, SIGNAL(clicked()), this, SLOT(reject()));

    auto* filter = new EventFilter(this);
    installEventFilter(filter);
}

ManagePermissionsWindow::~ManagePermissionsWindow() = default;

QString ManagePermissionsWindow::titleFor(const QString& displayName)
{
    QString name = displayName;
    if (name.size() > kTitleNameLimit) {
        const int keep = (kTitleNameLimit - 1) / 2;
        name = name.left(keep) + QChar(0x2026) + name.right(keep);
    }
    return QStringLiteral("Access Settings - ") + name;
}

void ManagePermissionsWindow::managePermissionsForFile(ShareableFile* file)
{
    askForFile(file ? QString::fromStdString(file->encryptedName()) : QString());
}

int ManagePermissionsWindow::askForFile(const QString& displayName)
{
    setWindowTitle(titleFor(displayName));
    fileLabel->setText(QStringLiteral("Grant decryption access to others?"));
    recipients->setFocus();
    const int result = exec();
    if (result != QDialog::Accepted)
        recipients->clear();
    return result;
}

void ManagePermissionsWindow::acceptClicked()
{
    if (recipients->toPlainText().isEmpty())
        return;
    accept();
}

QStringList ManagePermissionsWindow::Recipients()
{
    const QString text = recipients->toPlainText();
    if (text.isEmpty())
        return QStringList();
    return text.split(QRegExp(QStringLiteral("(\\ |\\,|\\;|\\:|\\t|\\n)")));
}

std::string ManagePermissionsWindow::Message()
{
    return notes->toPlainText().toStdString();
}
