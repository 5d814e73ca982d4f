#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace tarvik {

class AgentService;

namespace ui {
class Button;
class TextField;
} // namespace ui

// The agent's log lines, oldest first, in a read-only monospaced view that grows at the end as
// batches arrive and follows them while it is scrolled to the bottom. A filter narrows it to the
// lines holding a text; what is visible can be copied or saved. Secrets never reach the screen.
class LogPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogPage)

public:
    // Asks where to save (parent, suggested path); an empty answer means the user cancelled.
    using SavePathAsker = std::function<QString(QWidget*, const QString&)>;
    static SavePathAsker systemSaveDialog();

    // agentService belongs to the application root and outlives the page.
    explicit LogPage(AgentService& agentService, SavePathAsker askSavePath = systemSaveDialog(),
                     QWidget* parent = nullptr);
    ~LogPage() override;

    // The lines in the view right now, as shown (redacted, filtered), oldest first.
    QStringList visibleLines() const;
    // Whether new lines scroll the view to them (it is at the bottom).
    bool isFollowing() const { return _follow; }

private:
    void _onAgentChanged();
    void _reload();
    void _rebuildView();
    void _appendBatch(qint64 added);
    bool _matches(const QString& line) const;
    void _scrollAfterChange(int topBefore, int removedAbove);
    void _copyAll();
    void _save();
    void _render();
    void _restyle();
    void _showToast(const QString& text, bool destructive);

    AgentService& _agentService;
    SavePathAsker _askSavePath;
    // Every token seen while the page is open: one hidden once stays hidden.
    QStringList _secrets;
    QString _filter;

    // The service's lines as they may be shown, in step with its buffer; _firstSeq numbers the
    // first of them in the stream of every line ever appended.
    QStringList _lines;
    qint64 _firstSeq = 0;
    qint64 _seen = 0;
    // The stream numbers of the lines in the view, one per block, so that lines leaving the
    // service's buffer leave the view too, whatever the filter.
    QList<qint64> _shownSeqs;

    bool _follow = true;
    bool _adjusting = false;

    ui::TextField* _filterField;
    ui::Button* _copyButton;
    ui::Button* _saveButton;
    QStackedLayout* _body;
    QPlainTextEdit* _view;
    QLabel* _emptyState;
};

} // namespace tarvik
