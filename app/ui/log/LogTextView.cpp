/*
 * Draws a LogLines text in a scroll area whose vertical bar counts lines and whose horizontal bar
 * counts pixels. paintEvent() decodes and draws only the rows on screen and records the widest
 * line seen. updateScrollBars() weighs that width against one guessed from the longest line's byte
 * count. The selection is kept as an anchor and a cursor; selection() orders them, and drawing,
 * copying and the menu all read it. Mouse events turn points into Positions through positionAt(),
 * while keys copy, select all or step a scroll bar.
 */
#include "LogTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>
#include <limits>

#include "LocalizedString.h"

namespace
{
// Between the view's edge and the text, as a text document's margin.
constexpr int margin = 4;
}

LogTextView::LogTextView(QWidget *parent) : QAbstractScrollArea(parent), m_menu(new QMenu(this))
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Copy has to stay the menu's first action, because contextMenuEvent() enables or disables the
    // first action by selection.
    QAction *copyItem = m_menu->addAction(QString::fromStdString(LSFK("Copy")), this, &LogTextView::copy);
    copyItem->setShortcut(QKeySequence::Copy);
    copyItem->setObjectName(QStringLiteral("copyItem"));
    m_menu->addAction(QString::fromStdString(LSFK("Select All")), this, &LogTextView::selectAll)
        ->setShortcut(QKeySequence::SelectAll);
    // Runs here so the bars have consistent ranges before any text arrives.
    updateScrollBars();
}

void LogTextView::append(LogLines::Block block)
{
    m_lines.append(std::move(block));
    updateScrollBars();
    viewport()->update();
}

QString LogTextView::selectedText() const
{
    const Selection selected = selection();
    if (selected.isEmpty())
        return {};
    QStringList lines;
    for (std::size_t index = selected.start.line; index <= selected.end.line && index < m_lines.count(); ++index) {
        const QString text = m_lines.line(index);
        const auto [from, to] = selected.columnsOf(index, text.size());
        lines.append(text.mid(from, to - from));
    }
    return lines.join(QLatin1Char('\n'));
}

LogTextView::Selection LogTextView::selection() const
{
    // Positions compare by line, then column, so min and max order anchor and cursor whichever way
    // the drag went.
    return {std::min(m_anchor, m_cursor), std::max(m_anchor, m_cursor)};
}

std::pair<qsizetype, qsizetype> LogTextView::Selection::columnsOf(std::size_t line, qsizetype length) const
{
    return {line == start.line ? std::min(start.column, length) : 0,
            line == end.line ? std::min(end.column, length) : length};
}

void LogTextView::scrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogTextView::copy()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void LogTextView::selectAll()
{
    if (m_lines.count() == 0)
        return;
    m_anchor = Position{};
    // The column is the last line's length in UTF-16 units, so the selection ends after its last
    // character.
    m_cursor = Position{m_lines.count() - 1, m_lines.line(m_lines.count() - 1).size()};
    viewport()->update();
}

int LogTextView::lineHeight() const
{
    // At least 1 so that the divisions by it never divide by zero.
    return std::max(1, fontMetrics().lineSpacing());
}

int LogTextView::visibleLines() const
{
    // At least one row, even in a viewport shorter than a line.
    return std::max(1, viewport()->height() / lineHeight());
}

int LogTextView::textLeft() const
{
    return margin - horizontalScrollBar()->value();
}

LogTextView::Position LogTextView::positionAt(const QPoint &point) const
{
    if (m_lines.count() == 0)
        return {};
    // A point above the viewport maps to the row before the first shown, so dragging upward
    // reaches the previous line. The clamp below keeps a point past the text on the last line.
    const qsizetype row = point.y() < 0 ? -1 : point.y() / lineHeight();
    const qsizetype wanted = verticalScrollBar()->value() + row;
    const std::size_t line = static_cast<std::size_t>(std::clamp<qsizetype>(wanted, 0, qsizetype(m_lines.count()) - 1));
    const QString text = m_lines.line(line);
    const QFontMetrics metrics = fontMetrics();
    const int x = point.x() - textLeft();
    // The text's width grows with each character: the last place left of the point, or the
    // next one when that is nearer.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        // Rounding middle up keeps the search moving when high is low + 1; the loop ends with low
        // as the longest prefix no wider than x.
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(middle)) <= x)
            low = middle;
        else
            high = middle - 1;
    }
    if (low < text.size()) {
        const int before = metrics.horizontalAdvance(text.left(low));
        const int after = metrics.horizontalAdvance(text.left(low + 1));
        // With before 20, after 28 and x 25, 5 > 3, so the place after the character is nearer and
        // wins.
        if (x - before > after - x)
            ++low;
    }
    // Never between the halves of a surrogate pair.
    if (low > 0 && low < text.size() && text.at(low).isLowSurrogate())
        --low;
    return {line, low};
}

void LogTextView::updateScrollBars()
{
    const int lines = visibleLines();
    QScrollBar *vertical = verticalScrollBar();
    // The value is the first line shown, so the maximum is the line count minus the rows on
    // screen, or 0 when everything fits. With 100 lines and 30 rows the range is 0 to 70, capped
    // at int's maximum.
    vertical->setRange(0, int(std::min<std::size_t>(std::max<std::size_t>(m_lines.count(), std::size_t(lines)) - lines,
                                                    std::size_t(std::numeric_limits<int>::max()))));
    vertical->setPageStep(lines);
    vertical->setSingleStep(1);

    // Until a line is drawn its width is guessed from its length.
    const int characterWidth = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
    // Capped at half of int's maximum so that adding the margins cannot overflow.
    const std::size_t guessed = std::min<std::size_t>(m_lines.longestLine() * std::size_t(characterWidth),
                                                      std::size_t(std::numeric_limits<int>::max() / 2));
    // A drawn width can only raise the guess, never lower it.
    const int width = std::max(int(guessed), m_widestDrawn) + 2 * margin;
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, width - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(characterWidth);
}

void LogTextView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const int height = lineHeight();
    const std::size_t first = std::size_t(verticalScrollBar()->value());
    int widest = m_widestDrawn;
    // Going up to row == visibleLines() draws one extra row, so a partly visible last line still
    // shows.
    for (int row = 0; row <= visibleLines() && first + std::size_t(row) < m_lines.count(); ++row) {
        const std::size_t index = first + std::size_t(row);
        const QString text = m_lines.line(index);
        drawLine(painter, text, index, row * height);
        // Measured after drawing, the width feeds m_widestDrawn and with it the horizontal range.
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    }
    if (widest > m_widestDrawn) {
        m_widestDrawn = widest;
        // Not while painting: a new range may scroll, which paints again.
        QMetaObject::invokeMethod(this, [this] { updateScrollBars(); }, Qt::QueuedConnection);
    }
}

void LogTextView::drawLine(QPainter &painter, const QString &text, std::size_t index, int top) const
{
    const QFontMetrics metrics = fontMetrics();
    const int baseline = top + metrics.ascent();
    const int left = textLeft();
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(left, baseline, text);

    const Selection selected = selection();
    if (selected.isEmpty() || index < selected.start.line || index > selected.end.line)
        return;
    const auto [from, to] = selected.columnsOf(index, text.size());
    const int selectedLeft = left + metrics.horizontalAdvance(text.left(from));
    int selectedRight = left + metrics.horizontalAdvance(text.left(to));
    // A selection that goes on to the next line takes this line's feed too.
    if (index < selected.end.line)
        selectedRight += metrics.horizontalAdvance(QLatin1Char(' '));
    // An empty stretch on the selection's last line, where from equals to, draws nothing.
    if (selectedRight <= selectedLeft)
        return;
    painter.fillRect(QRect(selectedLeft, top, selectedRight - selectedLeft, lineHeight()),
                     palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
    // The selected part is drawn again in the highlight text colour, since the fill covered the
    // plain text.
    painter.drawText(selectedLeft, baseline, text.mid(from, to - from));
}

void LogTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void LogTextView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Widths measured in the old font no longer hold, so the drawn width starts over from the
        // guess.
        m_widestDrawn = 0;
        updateScrollBars();
        viewport()->update();
    }
}

void LogTextView::scrollContentsBy(int, int)
{
    // The whole viewport is repainted instead of having its pixels shifted, because paintEvent()
    // draws from the scroll bars' values.
    viewport()->update();
}

void LogTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Position at = positionAt(event->position().toPoint());
    // Shift+click keeps the old anchor, so only the cursor moves and the selection grows.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = at;
    m_cursor = at;
    viewport()->update();
}

void LogTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past the top or bottom scrolls on.
    const QPoint point = event->position().toPoint();
    // Each move outside the viewport steps one line, so the text scrolls on only while the mouse
    // keeps moving.
    if (point.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() >= viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    m_cursor = positionAt(point);
    viewport()->update();
}

void LogTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_lines.count() == 0)
        return;
    const std::size_t line = positionAt(event->position().toPoint()).line;
    // A double click selects the whole line under the point, from column 0 to its length.
    m_anchor = Position{line, 0};
    m_cursor = Position{line, m_lines.line(line).size()};
    viewport()->update();
}

void LogTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // The keys that move through the text, each as a step of a scroll bar.
    struct Move
    {
        int key;
        Qt::Orientation along;
        QAbstractSlider::SliderAction action;
    };
    // Home and End jump to the first and last lines rather than to the ends of a line.
    static constexpr Move moves[] = {
        {Qt::Key_Up, Qt::Vertical, QAbstractSlider::SliderSingleStepSub},
        {Qt::Key_Down, Qt::Vertical, QAbstractSlider::SliderSingleStepAdd},
        {Qt::Key_PageUp, Qt::Vertical, QAbstractSlider::SliderPageStepSub},
        {Qt::Key_PageDown, Qt::Vertical, QAbstractSlider::SliderPageStepAdd},
        {Qt::Key_Home, Qt::Vertical, QAbstractSlider::SliderToMinimum},
        {Qt::Key_End, Qt::Vertical, QAbstractSlider::SliderToMaximum},
        {Qt::Key_Left, Qt::Horizontal, QAbstractSlider::SliderSingleStepSub},
        {Qt::Key_Right, Qt::Horizontal, QAbstractSlider::SliderSingleStepAdd},
    };
    for (const Move &move : moves) {
        if (event->key() == move.key) {
            (move.along == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar())->triggerAction(move.action);
            return;
        }
    }
    // Other keys go to the base class, which handles them like a scroll area.
    QAbstractScrollArea::keyPressEvent(event);
}

void LogTextView::contextMenuEvent(QContextMenuEvent *event)
{
    // Copy is enabled only while something is selected.
    m_menu->actions().constFirst()->setEnabled(!selection().isEmpty());
    m_menu->popup(event->globalPos());
}
