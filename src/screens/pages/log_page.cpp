#include "pages/log_page.h"

#include "services/agent_service.h"
#include "services/diagnostics.h"
#include "ui/button.h"
#include "ui/header_bar.h"
#include "ui/language.h"
#include "ui/text_field.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace tarvik {

using namespace Qt::StringLiterals;

LogPage::SavePathAsker LogPage::systemSaveDialog()
{
    return [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, tr("保存日志"), suggested,
                                            tr("文本文件 (*.txt *.log);;所有文件 (*)"));
    };
}

LogPage::LogPage(AgentService& agentService, SavePathAsker askSavePath, QWidget* parent)
    : QWidget(parent), _agentService(agentService), _askSavePath(std::move(askSavePath))
{
    setObjectName(u"logPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new ui::HeaderBar({}, this);
    layout->addWidget(header);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(16, 12, 16, 16);
    content->setSpacing(12);
    layout->addLayout(content, 1);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(8);
    _filterField = new ui::TextField({}, u"search"_s, this);
    _filterField->setObjectName(u"logFilter"_s);
    if (QAbstractButton* clear = _filterField->enableClearButton())
        clear->setObjectName(u"clearFilter"_s);
    tools->addWidget(_filterField, 1);
    _copyButton = new ui::Button({}, ui::Button::Variant::Outline, this);
    _copyButton->setObjectName(u"copyLogs"_s);
    _copyButton->setIconName(u"copy"_s);
    tools->addWidget(_copyButton);
    _saveButton = new ui::Button({}, ui::Button::Variant::Outline, this);
    _saveButton->setObjectName(u"saveLogs"_s);
    _saveButton->setIconName(u"save"_s);
    tools->addWidget(_saveButton);
    content->addLayout(tools);

    _body = new QStackedLayout;
    _view = new QPlainTextEdit(this);
    _view->setObjectName(u"logView"_s);
    _view->setReadOnly(true);
    _view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // One block per line, so the scroll position counts lines and a dropped line moves it by one.
    _view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The system's fixed font first; the named faces stand in where that face is not installed
    // (a trimmed Windows font folder has no Courier New), so the lines stay in columns.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setFamilies({mono.family(), u"Consolas"_s, u"Cascadia Mono"_s, u"DejaVu Sans Mono"_s,
                      u"Noto Sans Mono"_s, u"Liberation Mono"_s});
    mono.setStyleHint(QFont::Monospace);
    _view->setFont(mono);
    // Lines are only ever added and dropped by the page: an undo history would keep every
    // dropped line alive.
    _view->document()->setUndoRedoEnabled(false);
    _emptyState = new QLabel(this);
    _emptyState->setObjectName(u"logEmpty"_s);
    _emptyState->setTextFormat(Qt::PlainText);
    _emptyState->setAlignment(Qt::AlignCenter);
    ui::Theme::setTextStyle(_emptyState, ui::TextStyle::Muted);
    _body->addWidget(_view);
    _body->addWidget(_emptyState);
    content->addLayout(_body, 1);

    QScrollBar* bar = _view->verticalScrollBar();
    // The user's own scrolling decides whether new lines are followed; the page's adjustments
    // while it changes the text do not.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!_adjusting)
            _follow = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!_adjusting && _follow)
            bar->setValue(maximum);
    });
    connect(_filterField, &QLineEdit::textChanged, this, [this](const QString& text) {
        _filter = text;
        _follow = true;
        _rebuildView();
        _render();
    });
    connect(_copyButton, &QPushButton::clicked, this, &LogPage::_copyAll);
    connect(_saveButton, &QPushButton::clicked, this, &LogPage::_save);
    connect(&_agentService, &AgentService::changed, this, &LogPage::_onAgentChanged);
    connect(ui::Theme::instance(), &ui::Theme::changed, this, &LogPage::_restyle);
    ui::bindTexts(this, [this, header] {
        header->setTitle(tr("运行日志"));
        _filterField->setPlaceholder(tr("筛选"));
        if (QAbstractButton* clear = _filterField->clearButton())
            clear->setAccessibleName(tr("清除筛选"));
        _copyButton->setText(tr("复制全部"));
        _saveButton->setText(tr("保存…"));
        _view->setAccessibleName(tr("运行日志"));
        _render();
    });

    _restyle();
    _reload();
    _render();
}

LogPage::~LogPage()
{
    disconnect(&_agentService, nullptr, this, nullptr);
}

QStringList LogPage::visibleLines() const
{
    if (_shownSeqs.isEmpty())
        return {};
    return _view->document()->toPlainText().split(u'\n');
}

bool LogPage::_matches(const QString& line) const
{
    return _filter.isEmpty() || line.contains(_filter, Qt::CaseInsensitive);
}

void LogPage::_onAgentChanged()
{
    // A new token: every line is shown again with it hidden too. The earlier ones stay hidden,
    // so nothing this page has hidden ever shows.
    const QStringList secrets = secretsToHide(_agentService);
    if (std::any_of(secrets.begin(), secrets.end(),
                    [this](const QString& s) { return !_secrets.contains(s); })) {
        _reload();
        _render();
        return;
    }
    const qint64 added = _agentService.logLinesAppended() - _seen;
    if (added == 0)
        return; // a change of state, nothing for this page
    _appendBatch(added);
    _render();
}

void LogPage::_reload()
{
    for (const QString& secret : secretsToHide(_agentService)) {
        if (!_secrets.contains(secret))
            _secrets.append(secret);
    }
    const QStringList& logs = _agentService.logs();
    _lines.clear();
    _lines.reserve(logs.size());
    for (const QString& line : logs)
        _lines.append(displayLogLine(line, _secrets));
    _seen = _agentService.logLinesAppended();
    _firstSeq = _seen - _lines.size();
    _rebuildView();
}

void LogPage::_rebuildView()
{
    QStringList shown;
    _shownSeqs.clear();
    for (qsizetype i = 0; i < _lines.size(); ++i) {
        if (_matches(_lines[i])) {
            shown.append(_lines[i]);
            _shownSeqs.append(_firstSeq + i);
        }
    }
    _adjusting = true;
    _view->setPlainText(shown.join(u'\n'));
    _adjusting = false;
    _scrollAfterChange(0, 0);
}

void LogPage::_appendBatch(qint64 added)
{
    const QStringList& logs = _agentService.logs();
    // A batch larger than the buffer brings the whole buffer anew; none of it is in the view.
    const qsizetype fresh = qsizetype(qMin<qint64>(added, logs.size()));
    if (_lines.size() + fresh < logs.size()) {
        _reload(); // out of step with the service: start afresh
        return;
    }

    _seen = _agentService.logLinesAppended();
    _lines.remove(0, _lines.size() + fresh - logs.size());
    _firstSeq = _seen - logs.size();
    qsizetype droppedShown = 0;
    while (droppedShown < _shownSeqs.size() && _shownSeqs[droppedShown] < _firstSeq)
        ++droppedShown;

    QStringList appended;
    QList<qint64> appendedSeqs;
    for (qsizetype i = logs.size() - fresh; i < logs.size(); ++i) {
        QString line = displayLogLine(logs[i], _secrets);
        if (_matches(line)) {
            appended.append(line);
            appendedSeqs.append(_firstSeq + _lines.size());
        }
        _lines.append(std::move(line));
    }

    const int top = _view->verticalScrollBar()->value();
    _adjusting = true;
    QTextCursor cursor(_view->document());
    // One change for the document's layout and the view to take in, not one per line.
    cursor.beginEditBlock();
    if (droppedShown > 0) {
        cursor.movePosition(QTextCursor::Start);
        if (droppedShown == _shownSeqs.size())
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        else
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, int(droppedShown));
        cursor.removeSelectedText();
        _shownSeqs.remove(0, droppedShown);
    }
    if (!appended.isEmpty()) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText((_shownSeqs.isEmpty() ? QString() : u"\n"_s) + appended.join(u'\n'));
        _shownSeqs.append(appendedSeqs);
    }
    cursor.endEditBlock();
    _adjusting = false;
    _scrollAfterChange(top, int(droppedShown));
}

void LogPage::_scrollAfterChange(int topBefore, int removedAbove)
{
    QScrollBar* bar = _view->verticalScrollBar();
    _adjusting = true;
    // Scrolled up, the same lines stay in sight: they moved up by the lines dropped above them.
    bar->setValue(_follow ? bar->maximum() : qMax(0, topBefore - removedAbove));
    _adjusting = false;
}

void LogPage::_render()
{
    const bool anyShown = !_shownSeqs.isEmpty();
    if (_lines.isEmpty())
        _emptyState->setText(tr("暂无日志"));
    else if (!anyShown)
        _emptyState->setText(tr("没有匹配的日志"));
    _body->setCurrentWidget(anyShown ? static_cast<QWidget*>(_view) : _emptyState);
    _copyButton->setEnabled(anyShown);
    _saveButton->setEnabled(anyShown);
}

void LogPage::_restyle()
{
    const auto* theme = ui::Theme::instance();
    auto c = [theme](ui::Role role) { return theme->color(role).name(QColor::HexRgb); };
    _view->setStyleSheet(
        u"QPlainTextEdit#logView { background-color: %1; color: %2; border: 1px solid %3;"
        " border-radius: 6px; padding: 4px; selection-background-color: %4;"
        " selection-color: %5; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px; }"
        "QScrollBar::handle:horizontal { background: %3; border-radius: 3px; min-width: 24px;"
        " margin: 2px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }"_s
            .arg(c(ui::Role::Muted), c(ui::Role::Foreground), c(ui::Role::Border),
                 c(ui::Role::Primary), c(ui::Role::PrimaryForeground)));
}

void LogPage::_copyAll()
{
    // Each line is hidden on its own already; joined, a secret the agent wrote across two
    // lines is whole again.
    QGuiApplication::clipboard()->setText(redact(visibleLines().join(u'\n'), _secrets));
    _showToast(tr("已复制"), false);
}

void LogPage::_save()
{
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(u"tarvik-log-%1.txt"_s.arg(
                QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s)));
    QPointer<LogPage> self(this);
    const QString path = _askSavePath ? _askSavePath(this, suggested) : QString();
    // The dialog runs an event loop of its own: the page may have gone meanwhile.
    if (!self || path.isEmpty())
        return;

    const QByteArray bytes = (redact(visibleLines().join(u'\n'), _secrets) + u'\n').toUtf8();
    // Written beside the chosen file and renamed over it only when complete, so a failure
    // leaves neither a half-written file nor a damaged earlier one under that name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        _showToast(tr("保存失败: %1").arg(file.errorString()), true);
        return;
    }
    _showToast(tr("已保存"), false);
}

void LogPage::_showToast(const QString& text, bool destructive)
{
    if (auto* toasts = ui::ToastHost::of(this))
        toasts->show(text, destructive ? ui::ToastHost::Variant::Destructive
                                       : ui::ToastHost::Variant::Normal);
}

} // namespace tarvik
