#pragma once

#include <QAbstractScrollArea>

#include <utility>

#include "LogLines.h"

class QMenu;
class QPainter;

// The log window's text: the log's lines in the view's font and text colour. Only the lines on
// screen are decoded, laid out and drawn, so a log of millions of lines shows at once and costs
// about its bytes. Text is selected with the mouse (a double click takes the line), Shift+click
// extends the selection, and Ctrl+C or the context menu copies it. Read-only; main thread.
class LogTextView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit LogTextView(QWidget *parent = nullptr);

    void append(LogLines::Block block);
    std::size_t lineCount() const { return m_lines.count(); }
    QString toPlainText() const { return m_lines.text(); }
    // The selected text, lines joined by line feeds.
    QString selectedText() const;
    void scrollToEnd();

public slots:
    void copy();
    void selectAll();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // A place between two characters: the line and the UTF-16 offset in it.
    struct Position
    {
        std::size_t line = 0;
        qsizetype column = 0;
        auto operator<=>(const Position &) const = default;
    };
    // The selected text, from its first place to its last.
    struct Selection
    {
        Position start;
        Position end;

        bool isEmpty() const { return start == end; }
        // The UTF-16 offsets [from, to) it takes of the line of that index and length.
        std::pair<qsizetype, qsizetype> columnsOf(std::size_t line, qsizetype length) const;
    };

    int lineHeight() const;
    int visibleLines() const;
    // The left edge of the text in viewport coordinates.
    int textLeft() const;
    Position positionAt(const QPoint &point) const;
    Selection selection() const;
    void updateScrollBars();
    void drawLine(QPainter &painter, const QString &text, std::size_t index, int top) const;

    LogLines m_lines;
    Position m_anchor;
    Position m_cursor;
    // The widest line drawn so far, in pixels: the lines' width is known only once drawn.
    int m_widestDrawn = 0;
    QMenu *m_menu = nullptr;
};
