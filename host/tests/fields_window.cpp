// A small GTK program for the selection desktop test: one window titled by
// its first argument, holding three fields one above the other, each a third
// of the window's height, so that a test knows where to point:
//   - a password field;
//   - a plain field;
//   - a text view whose selection never becomes PRIMARY, so that only the
//     accessibility bus tells of its changes.
#include <gtk/gtk.h>

#include <initializer_list>

namespace {

void keep_selection_off_primary(GtkWidget* view, gpointer) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_remove_selection_clipboard(buffer, gtk_widget_get_clipboard(view, GDK_SELECTION_PRIMARY));
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "fields-window");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 180);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "hiddenpassphrase");
    GtkWidget* plain = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(plain), "plainwords");
    GtkWidget* view = gtk_text_view_new();
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "keyboard selected words", -1);
    g_signal_connect_after(view, "realize", G_CALLBACK(keep_selection_off_primary), nullptr);
    for (GtkWidget* field : {password, plain, view}) gtk_box_pack_start(GTK_BOX(box), field, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
