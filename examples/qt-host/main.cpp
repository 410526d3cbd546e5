// A Qt 5 host of the control: the control sits in a widget's X window
// (QWidget::winId) and follows its size; events arrive through a
// QSocketNotifier on the library's descriptor.
//   qt-host ADDRESS [UIMODE]     (QT_QPA_PLATFORM=xcb on a Wayland session)
#include <tamsk/tamsk.h>

#include <QtWidgets/QtWidgets>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tamsk_handle* viewer = tamsk_create();
    if (!viewer) return 1;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* video = new QWidget;
    // The control paints this native window itself.
    video->setAttribute(Qt::WA_NativeWindow);
    video->setAttribute(Qt::WA_PaintOnScreen);
    video->setAttribute(Qt::WA_OpaquePaintEvent);
    video->setMinimumSize(640, 480);
    auto* label = new QLabel;
    layout->addWidget(video, 1);
    layout->addWidget(label);
    window.show();
    tamsk_attach_x11(viewer, video->winId(), 0);
    if (argc > 2) {
        tamsk_set_int(viewer, "AppMode", 2);
        tamsk_set_int(viewer, "UIMode", std::atoi(argv[2]));
        tamsk_observe(viewer, 1, "MotionBlock");
    }
    if (argc > 1) {
        tamsk_value url = tamsk_str(argv[1]);
        tamsk_call(viewer, "Play", &url, 1, nullptr);
    }
    QSocketNotifier events(tamsk_get_wakeup_fd(viewer), QSocketNotifier::Read);
    QObject::connect(&events, &QSocketNotifier::activated, [&] {
        tamsk_event e;
        while (tamsk_wait_event(viewer, 0, &e) == 1) {
            if (e.kind != TAMSK_EVENT_STATE && e.kind != TAMSK_EVENT_MESSAGE && e.kind != TAMSK_EVENT_PROPERTY)
                continue;
            QString text = QString::fromUtf8(e.args[0]) + " " + QString::fromUtf8(e.arg_count > 1 ? e.args[1] : "");
            label->setText(text);
            std::printf("%s\n", text.toUtf8().constData());
            std::fflush(stdout);
        }
    });
    int rc = app.exec();
    tamsk_destroy(viewer);
    return rc;
}
