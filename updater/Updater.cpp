/*
 * Drives the start-up update as a progress dialog around an UpdateDownload member. Start()
 * compares the installed and listed versions, and shows the dialog and starts the download only
 * when the listed version is newer. The download's progress, unknown-length and end signals are
 * forwarded to the dialog. finishDownload() then either saves and launches the installer and
 * queues a quit, or discards the download and goes to continueToLogin(), which ends by emitting
 * startLogin. Cancel on the dialog reaches the download through stopDownload().
 */
#include "updater/Updater.h"

#include "platform/Paths.h"
#include "platform/Version.h"
#include "ui/EventFilter.h"
#include "manifest/UpdateManifest.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

namespace {

// Returned by LocalVersion() when the installed version is unknown;
// UpdateDownload::latestVersion() uses the same text for a rejected or unreachable manifest.
const char* const invalidVersion = "invalid_version";

} // namespace

Updater::Updater()
{
    // The percent scale of progressChanged; showBusy() later narrows it to 0..0 when the length is
    // unknown.
    setRange(0, 100);
    setMinimumDuration(0);
    setWindowTitle("New Velmora Version is there");
    setObjectName("Updater");
    // The dialog stays up while the download is checked and the installer started.
    setAutoClose(false);
    setAutoReset(false);
    installEventFilter(new EventFilter(this));
    // These signals belong to this class, so emitting setText or progressChanged updates the
    // dialog's label or value.
    connect(this, SIGNAL(setText(QString)), this, SLOT(setLabelText(const QString&)));
    connect(this, SIGNAL(progressChanged(int)), this, SLOT(setValue(int)));
    connect(this, SIGNAL(canceled()), this, SLOT(stopDownload()));
    // A signal-to-signal connection: the download's percent is re-emitted as this dialog's
    // progressChanged, which the connection above routes to setValue.
    connect(&download, &UpdateDownload::progressChanged, this, &Updater::progressChanged);
    connect(&download, &UpdateDownload::lengthUnknown, this, &Updater::showBusy);
    connect(&download, &UpdateDownload::finished, this, &Updater::finishDownload);
    // No timer may show the dialog unless a download starts.
    reset();
}

Updater::~Updater() = default;

void Updater::Start()
{
    // CheckForUpdate() blocks on the version check, so nothing else runs until the server answers
    // or times out.
    if (CheckForUpdate()) {
        show();
        emit setText("Downloading Updates");
        Download();
        return;
    }
    // No update: the sign-in proceeds and the dialog, never shown, is reset and closed.
    emit startLogin();
    reset();
    close();
}

bool Updater::CheckForUpdate()
{
    const std::string local = LocalVersion();
    const std::string remote = LatestVersion();
    // Only a strictly newer version: whoever answers the version check cannot push back an
    // older (signed, but vulnerable) installer.
    if (UpdateManifest::isNewer(remote, local)) {
        emit updateNeeds(local, remote);
        return true;
    }
    return false;
}

std::string Updater::LocalVersion()
{
    const std::string version = platform::installedVersion();
    // An empty result from the platform query is reported as the invalid marker rather than as an
    // empty string.
    return version.empty() ? invalidVersion : version;
}

std::string Updater::LatestVersion()
{
    return download.latestVersion();
}

std::string Updater::installerPath()
{
    return UpdateDownload::installerPath();
}

void Updater::Download()
{
    download.start();
}

void Updater::finishDownload(UpdateDownload::Outcome outcome, const QString& detail)
{
    using Outcome = UpdateDownload::Outcome;
    // A cancel that arrived after the chain ended still wins: nothing is started.
    if (download.stopped())
        outcome = Outcome::Cancelled;
    // Each outcome leads either to install() or to continueToLogin(), so every download ends in a
    // quit or in startLogin.
    switch (outcome) {
    case Outcome::Complete:
        install();
        return;
    case Outcome::Invalid:
        download.discard();
        continueToLogin("The downloaded update did not pass its integrity check (SHA-256 and publisher's "
                        "signature) and was deleted; it was not run. Velmora starts with the installed version.");
        return;
    case Outcome::Cancelled:
        download.discard();
        // An empty message means no warning box: the user chose to cancel.
        continueToLogin(QString());
        return;
    case Outcome::Failed:
        download.discard();
        continueToLogin("The update could not be downloaded (" + detail +
                        "). Velmora starts with the installed version.");
        return;
    }
}

void Updater::install()
{
    // save() removes the download itself when it fails, so no discard() is needed on this path.
    if (!download.save()) {
        continueToLogin("The update could not be saved in " + QString::fromStdString(platform::cacheDirectory()) +
                        ". Velmora starts with the installed version.");
        return;
    }
    emit setText("Starting the installer");
    if (!LaunchInstaller()) {
        download.forgetInstaller();
        continueToLogin("The installer of the update could not be started. Velmora starts with the installed "
                        "version.");
        return;
    }
    // A zero-delay timer queues the quit, so it runs from the event loop after this slot returns.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

void Updater::continueToLogin(const QString& message)
{
    // cancel() would emit canceled() again; reset and hide are enough here.
    reset();
    hide();
    if (!message.isEmpty()) {
        // Non-modal, parented to the dialog and deleted on close, so startLogin below is emitted
        // at once instead of waiting for Ok.
        auto* box = new QMessageBox(QMessageBox::Warning, "Velmora update", message, QMessageBox::Ok, this);
        box->setObjectName("Updater_message");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }
    emit startLogin();
}

void Updater::showBusy()
{
    // Without a length no percentage exists: a range of 0..0 shows a busy indicator.
    setRange(0, 0);
}

bool Updater::LaunchInstaller()
{
    return download.launchInstaller();
}

void Updater::showUpdateMessage(std::string local, std::string remote)
{
    // arg() fills %1 with local and %2 with remote, so the text names the remote version as the
    // latest.
    QMessageBox::information(nullptr, "Update available",
                             QString("The latest version of Nimbrel is %2 (Your are using version %1).\n"
                                     "We are updating it now. Please follow installation steps.")
                                 .arg(QString::fromStdString(local), QString::fromStdString(remote)));
}

void Updater::stopDownload()
{
    download.stop();
}

void Updater::runUpdater()
{
    // Quits only when the installer started; otherwise the application keeps running.
    if (LaunchInstaller())
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}
