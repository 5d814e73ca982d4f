#pragma once

#include "pages/update_check.h"
#include "ui/url_opener.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarvik {

class AgentService;
class Autostart;
class SettingRow;
namespace ui {
class IconLabel;
class Spinner;
} // namespace ui

// The settings page pushed from the home screen: library version, update check, console link.
class ConfigPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConfigPage)

public:
    // Reads the library version once, here, from `version`; its failure reaches the caller.
    // With the agent service (the root's, outliving the page) the page also offers its log and
    // the diagnostics report.
    // `settings` and `autostart` (the root's) outlive the page.
    ConfigPage(Settings& settings, Autostart& autostart, const LibraryVersion& version,
               ui::UrlOpener openUrl = ui::systemUrlOpener(), AgentService* agentService = nullptr,
               QWidget* parent = nullptr);

    QString version() const { return _version; }
    bool isChecking() const { return _isChecking; }

private:
    SettingRow* _buildSettingRow(const QString& icon, const QString& value, const QString& label,
                                 QWidget* trailing, std::function<void()> onTap = {});
    QCoro::Task<> _checkUpdate();
    void _render();
    QWidget* _buildDiagnosticsCard();
    void _openLogs();
    void _copyDiagnostics();

    Settings& _settings;
    Autostart& _autostart;
    ui::UrlOpener _openUrl;
    QPointer<AgentService> _agentService; // the root's; followed, since a check may end after it
    QString _version;
    bool _isChecking = false;

    SettingRow* _updateRow = nullptr;
    ui::Spinner* _updateSpinner = nullptr;
    ui::IconLabel* _updateIcon = nullptr;
};

} // namespace tarvik
