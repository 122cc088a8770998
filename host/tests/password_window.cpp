// A small GTK program for the selection desktop test: one window titled by
// its first argument, holding a password field over a plain one, each filling
// half of the window's height, so that a test knows where to point.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "password-window");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 120);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "hiddenpassphrase");
    GtkWidget* plain = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(plain), "plainwords");
    gtk_box_pack_start(GTK_BOX(box), password, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), plain, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
