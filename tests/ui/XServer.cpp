/*
 * Starts a private Xvfb on a free display number through QProcess, then connects to it with xcb
 * and keeps the first screen's root window. Window listing, closing, key presses and screenshots
 * all go through that one connection. Shift locking opens a short-lived Xlib connection for XKB.
 * Every xcb reply is malloc'd, so the local Reply wrapper frees it with std::free. If no display
 * comes up, problem() holds Xvfb's error output and display() is empty.
 */
#include "XServer.h"

#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "TestSupport.h"

// Last: Xlib defines macros that other headers must not see.
#include <X11/XKBlib.h>

namespace
{
// Owns an xcb reply, which the caller must release with free, so the deleter is std::free; a null
// reply stays null.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T *pointer)
{
    return Reply<T>(pointer, &std::free);
}
}

XServer::XServer()
{
    const QString executable = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (executable.isEmpty()) {
        m_problem = "Xvfb is not installed (scripts/install-dependencies installs it)";
        return;
    }
    // A display number nobody uses; a few tries, since parallel tests may race for one.
    for (int attempt = 0, number = 200 + getpid() % 500; attempt < 20; ++attempt, ++number) {
        // An existing socket or lock file means another server holds the number.
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))
            || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        m_display = ":" + std::to_string(number);
        m_server.start(executable, {QString::fromStdString(m_display), "-screen", "0", "1024x768x24", "-nolisten",
                                    "tcp"});
        if (!m_server.waitForStarted(10000))
            continue;
        // The predicate returns true once a connection works, or at once if Xvfb has exited. In
        // the exit case m_connection stays null, so the check below still fails and the next
        // number is tried.
        const bool reachable = runEventLoopUntil([this] {
            if (m_server.state() == QProcess::NotRunning)
                return true;
            xcb_connection_t *connection = xcb_connect(m_display.c_str(), nullptr);
            // xcb_connect returns an object even on failure, and that object must still be
            // disconnected.
            if (xcb_connection_has_error(connection)) {
                xcb_disconnect(connection);
                return false;
            }
            m_connection = connection;
            return true;
        });
        if (reachable && m_connection) {
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
            return;
        }
        // The failed server is stopped before another number is tried, so the QProcess can start
        // again.
        m_server.kill();
        m_server.waitForFinished(10000);
    }
    // Holds only the last attempt's stderr; clearing the display leaves display() empty on
    // failure.
    m_problem = "Xvfb did not start: " + m_server.readAllStandardError().toStdString();
    m_display.clear();
}

XServer::~XServer()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        // Gives Xvfb 10 s to exit on SIGTERM before it is killed.
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(10000);
        }
    }
}

std::uint32_t XServer::atom(const char *name) const
{
    // only_if_exists is 0, so an unknown name is created. A null reply (error) yields
    // XCB_ATOM_NONE.
    auto answer = reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return answer ? answer->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

std::vector<XServer::Window> XServer::mappedWindows() const
{
    std::vector<Window> windows;
    if (!m_connection)
        return windows;
    // The root's children are the top-level windows.
    auto tree = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const std::uint32_t utf8 = atom("UTF8_STRING");
    const std::uint32_t netName = atom("_NET_WM_NAME");
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = reply(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        // Windows that are unmapped or not viewable are left out.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        std::string title;
        // _NET_WM_NAME as UTF8_STRING is tried first, then WM_NAME as STRING, and the first
        // non-empty value wins; with neither, the title stays empty. The length is 1024 32-bit
        // units, so at most 4096 bytes are read.
        for (const auto &[property, type] : {std::pair{netName, utf8}, std::pair<std::uint32_t, std::uint32_t>{
                                                                            XCB_ATOM_WM_NAME, XCB_ATOM_STRING}}) {
            auto value = reply(xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, children[i], property, type, 0, 1024), nullptr));
            if (value && xcb_get_property_value_length(value.get()) > 0) {
                title.assign(static_cast<const char *>(xcb_get_property_value(value.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
                break;
            }
        }
        windows.push_back({children[i], title});
    }
    return windows;
}

void XServer::close(std::uint32_t window) const
{
    // An ICCCM WM_PROTOCOLS client message. With an empty event mask, the server delivers it to
    // the client that created the window.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(m_connection);
}

void XServer::pressKey(std::uint32_t window, std::uint32_t keysym) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // The number of keycodes; for example, min 8 and max 255 give 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = reply(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!mapping)
        return;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKeycode = mapping->keysyms_per_keycode;
    // Keysyms come keycode by keycode, perKeycode per row, so index / perKeycode is the keycode's
    // offset. With 7 per keycode, index 64 is keycode min + 9. The first match wins; a keysym on
    // no key sends nothing.
    for (int index = 0; index < count * perKeycode; ++index) {
        if (symbols[index] != keysym)
            continue;
        // The press, then the release, each a synthetic event sent straight to the window.
        for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = static_cast<xcb_keycode_t>(setup->min_keycode + index / perKeycode);
            event.time = XCB_CURRENT_TIME;
            event.root = m_root;
            event.event = window;
            event.child = XCB_NONE;
            event.same_screen = 1;
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        }
        xcb_flush(m_connection);
        return;
    }
}

void XServer::lockShift(bool locked) const
{
    ::Display *display = XOpenDisplay(m_display.c_str());
    if (!display)
        return;
    // XSync waits until the server has applied the lock before the connection is closed.
    XkbLockModifiers(display, XkbUseCoreKbd, ShiftMask, locked ? ShiftMask : 0);
    XSync(display, False);
    XCloseDisplay(display);
}

QImage XServer::screenshot() const
{
    if (!m_connection)
        return {};
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // Z pixmap over the whole first screen with every plane (~0u).
    auto image = reply(xcb_get_image_reply(m_connection,
                                           xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, 0,
                                                         screen->width_in_pixels, screen->height_in_pixels, ~0u),
                                           nullptr));
    if (!image)
        return {};
    // A 24-bit screen's pixels come as 32-bit words, blue first.
    const QImage view(xcb_get_image_data(image.get()), screen->width_in_pixels, screen->height_in_pixels,
                      QImage::Format_RGB32);
    // The view borrows the reply's buffer, which is freed when the reply goes out of scope, so a
    // deep copy is returned.
    return view.copy();
}
