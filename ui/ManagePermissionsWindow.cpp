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

    m_fileLabel = new QLabel(this);
    m_fileLabel->setObjectName(QStringLiteral("ManagePermissionsWindow_fileLabel"));
    m_fileLabel->setWordWrap(true);
    m_fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fileLabel->setToolTip(QString::fromLatin1(kAccessNote));

    m_recipients = new QTextEdit(this);
    m_recipients->setObjectName(QStringLiteral("ManagePermissionsWindow_coloborators"));
    m_recipients->setPlaceholderText(QStringLiteral("Enter email addresses here..."));
    m_recipients->setAcceptRichText(false);
    // Tab moves on to the next field instead of typing a tab character.
    m_recipients->setTabChangesFocus(true);

    m_notes = new QTextEdit(this);
    m_notes->setObjectName(QStringLiteral("ManagePermissionsWindow_notes"));
    m_notes->setPlaceholderText(QStringLiteral("Message to the recipients.\n"
                                               "You can also put file's Dropbox or other shareable link here..."));
    m_notes->setAcceptRichText(false);
    m_notes->setTabChangesFocus(true);

    m_accept = new QPushButton(QStringLiteral("Grant Access"), this);
    m_accept->setObjectName(QStringLiteral("ManagePermissionsWindow_accept"));
    m_later = new QPushButton(QStringLiteral("Do it Later"), this);
    m_later->setObjectName(QStringLiteral("ManagePermissionsWindow_cancle"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fileLabel);
    layout->addWidget(m_recipients);
    layout->addWidget(m_notes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_accept);
    buttons->addWidget(m_later);
    layout->addLayout(buttons);

    setMinimumSize(420, 300);

    connect(m_accept, SIGNAL(clicked()), this, SLOT(acceptClicked()));
    connect(m_later, SIGNAL(clicked()), this, SLOT(reject()));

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
    m_fileLabel->setText(QStringLiteral("Grant decryption access to others?"));
    m_recipients->setFocus();
    const int result = exec();
    if (result != QDialog::Accepted)
        m_recipients->clear();
    return result;
}

void ManagePermissionsWindow::acceptClicked()
{
    if (m_recipients->toPlainText().isEmpty())
        return;
    accept();
}

QStringList ManagePermissionsWindow::Recipients()
{
    const QString text = m_recipients->toPlainText();
    if (text.isEmpty())
        return QStringList();
    return text.split(QRegExp(QStringLiteral("(\\ |\\,|\\;|\\:|\\t|\\n)")));
}

std::string ManagePermissionsWindow::Message()
{
    return m_notes->toPlainText().toStdString();
}
