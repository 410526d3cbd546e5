/* A GTK 3 host that draws the control through the render path: no X
 * window, so it runs natively on Wayland (and anywhere else GTK runs). The
 * picture is drawn into a cairo image surface at the area's size; the
 * mouse goes to the control as its window's own input would.
 *   wayland-gtk-host ADDRESS [UIMODE [PICTURE.png]]
 * With a PNG path, the picture shown is saved there once the stream has
 * played for two seconds. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <tamsk/tamsk.h>

static tamsk_handle* viewer;
static cairo_surface_t* picture;
static const char* save_to;
static int frames;

static gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer data) {
    /* At the output's own pixels: a scale-2 screen gets twice the width. */
    int scale = gtk_widget_get_scale_factor(area);
    int w = gtk_widget_get_allocated_width(area) * scale, h = gtk_widget_get_allocated_height(area) * scale;
    if (!picture || cairo_image_surface_get_width(picture) != w || cairo_image_surface_get_height(picture) != h) {
        if (picture) cairo_surface_destroy(picture);
        picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_surface_set_device_scale(picture, scale, scale);
    }
    cairo_surface_flush(picture);
    tamsk_render_sw(viewer, w, h, cairo_image_surface_get_stride(picture), TAMSK_FORMAT_BGRA,
                    cairo_image_surface_get_data(picture));
    cairo_surface_mark_dirty(picture);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    return TRUE;
}
static gboolean on_events(gint fd, GIOCondition c, gpointer area) {
    tamsk_event e;
    while (tamsk_wait_event(viewer, 0, &e) == 1) {
        if (e.kind == TAMSK_EVENT_FRAME) {
            gtk_widget_queue_draw(GTK_WIDGET(area));
            if (save_to && picture && ++frames == 50) {
                cairo_surface_write_to_png(picture, save_to);
                g_print("saved %s\n", save_to);
            }
        }
        else if (e.kind == TAMSK_EVENT_STATE || e.kind == TAMSK_EVENT_PROPERTY || e.kind == TAMSK_EVENT_MESSAGE)
            g_print("%s %s\n", e.args[0], e.arg_count > 1 ? e.args[1] : "");
    }
    return G_SOURCE_CONTINUE;
}
static int button_of(guint b) { return b == 1 ? TAMSK_BUTTON_LEFT : b == 3 ? TAMSK_BUTTON_RIGHT : TAMSK_BUTTON_MIDDLE; }
static gboolean on_button(GtkWidget* w, GdkEventButton* e, gpointer data) {
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE; /* the library counts doubles */
    int scale = gtk_widget_get_scale_factor(w);
    tamsk_input_mouse(viewer, e->type == GDK_BUTTON_PRESS ? TAMSK_MOUSE_PRESS : TAMSK_MOUSE_RELEASE,
                      (int)(e->x * scale), (int)(e->y * scale), button_of(e->button), 0);
    return TRUE;
}
static gboolean on_motion(GtkWidget* w, GdkEventMotion* e, gpointer data) {
    int held = (e->state & GDK_BUTTON1_MASK ? TAMSK_BUTTON_LEFT : 0) | (e->state & GDK_BUTTON3_MASK ? TAMSK_BUTTON_RIGHT : 0);
    int scale = gtk_widget_get_scale_factor(w);
    tamsk_input_mouse(viewer, TAMSK_MOUSE_MOVE, (int)(e->x * scale), (int)(e->y * scale), held, 0);
    return TRUE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    viewer = tamsk_create();
    if (!viewer) return 1;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 640, 480);
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    gtk_container_add(GTK_CONTAINER(win), area);
    g_signal_connect(area, "draw", G_CALLBACK(on_draw), NULL);
    g_signal_connect(area, "button-press-event", G_CALLBACK(on_button), NULL);
    g_signal_connect(area, "button-release-event", G_CALLBACK(on_button), NULL);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), NULL);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_fd_add(tamsk_get_wakeup_fd(viewer), G_IO_IN, on_events, area);
    if (argc > 3) save_to = argv[3];
    if (argc > 2) {
        tamsk_set_int(viewer, "AppMode", 2);
        tamsk_set_int(viewer, "UIMode", atoi(argv[2]));
        tamsk_observe(viewer, 1, "MotionBlock");
    }
    if (argc > 1) {
        tamsk_value url = tamsk_str(argv[1]);
        tamsk_call(viewer, "Play", &url, 1, NULL);
    }
    gtk_widget_show_all(win);
    gtk_main();
    tamsk_destroy(viewer);
    if (picture) cairo_surface_destroy(picture);
    return 0;
}
