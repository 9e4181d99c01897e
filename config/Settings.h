#pragma once

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <string>

// The two clean-up preferences. The flags are atomic because the command worker
// reads them while the GUI thread may assign a new copy.
class Settings : public QObject {
    Q_OBJECT

public:
    Settings();
    Settings(const Settings& other);
    Settings& operator=(const Settings& other);
    ~Settings() override = default;

    bool DeleteAfterEncrypt() const;
    bool DeleteAfterDecrypt() const;

    // The settings.dat text: {"deleteAfterEncrypt":"D","deleteAfterDecrypt":"D"}.
    std::string Serialize() const;
    // Applies each key found in text; a key not found keeps its flag.
    void Deserialize(const std::string& text);

public slots:
    void SetDeleteAfterEncrypt(int state);
    void SetDeleteAfterDecrypt(int state);

private:
    std::atomic<bool> deleteAfterEncrypt{false};
    std::atomic<bool> deleteAfterDecrypt{false};
};

Q_DECLARE_METATYPE(Settings)
