/* A GTK 3 host of the control: an address, Play, a uiMode switch, and the
 * control's events in a label; the control sits in a drawing area's X
 * window and follows its size.
 *   gtk-host [ADDRESS [UIMODE]]     (GDK_BACKEND=x11 on a Wayland session) */
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <stdlib.h>
#include <tamsk/tamsk.h>

static tamsk_handle* viewer;
static GtkWidget *entry, *label;

static gboolean on_events(gint fd, GIOCondition c, gpointer data) {
    tamsk_event e;
    while (tamsk_wait_event(viewer, 0, &e) == 1) {
        if (e.kind == TAMSK_EVENT_STATE || e.kind == TAMSK_EVENT_MESSAGE || e.kind == TAMSK_EVENT_PROPERTY) {
            gchar* text = g_strdup_printf("%s %s", e.args[0], e.arg_count > 1 ? e.args[1] : "");
            gtk_label_set_text(GTK_LABEL(label), text);
            g_print("%s\n", text);
            g_free(text);
        }
    }
    return G_SOURCE_CONTINUE;
}
static void on_play(GtkButton* b, gpointer data) {
    tamsk_value url = tamsk_str(gtk_entry_get_text(GTK_ENTRY(entry))), zero = tamsk_int(0);
    tamsk_call(viewer, "Stop", &zero, 1, NULL);
    tamsk_call(viewer, "Play", &url, 1, NULL);
}
static void on_mode(GtkSwitch* s, GParamSpec* p, gpointer data) {
    tamsk_set_int(viewer, "AppMode", 2);
    tamsk_set_int(viewer, "UIMode", gtk_switch_get_active(s) ? 1 : 0);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    viewer = tamsk_create();
    if (!viewer) return 1;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    GtkWidget* area = gtk_drawing_area_new();
    GtkWidget* play = gtk_button_new_with_label("Play");
    GtkWidget* grid = gtk_switch_new();
    entry = gtk_entry_new();
    label = gtk_label_new("");
    gtk_entry_set_text(GTK_ENTRY(entry), argc > 1 ? argv[1] : "rtsp://127.0.0.1:8554/x");
    gtk_widget_set_size_request(area, 640, 480);
    /* The control paints its own window inside the area. */
    gtk_widget_set_app_paintable(area, TRUE);
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), play, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), grid, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(win), box);
    g_signal_connect(play, "clicked", G_CALLBACK(on_play), NULL);
    g_signal_connect(grid, "notify::active", G_CALLBACK(on_mode), NULL);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_fd_add(tamsk_get_wakeup_fd(viewer), G_IO_IN, on_events, NULL);
    gtk_widget_show_all(win);
    /* The area's own X window (made native by asking for its id) holds the
     * control; no sync is needed, the library waits for it to exist. */
    tamsk_attach_x11(viewer, GDK_WINDOW_XID(gtk_widget_get_window(area)), 0);
    tamsk_observe(viewer, 1, "MotionBlock");
    if (argc > 2) gtk_switch_set_active(GTK_SWITCH(grid), atoi(argv[2]) == 1);
    if (argc > 1) on_play(NULL, NULL);
    gtk_main();
    tamsk_destroy(viewer);
    return 0;
}
