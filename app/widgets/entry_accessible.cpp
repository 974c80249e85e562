// The toolkit's accessible of a text control answers a state query with nothing once
// its control is destroyed, where every other accessible answers "defunct". The
// accessibility bridge keeps an accessible alive for a while after a client has read
// it, and asks for its states whenever a client or its cache does: with a screen
// reader running, each text or spin button of a closed channel dialog or of the
// window before a restart then gave a burst of CRITICALs from the toolkit. These
// accessibles answer as the others do.
#include "widgets/entry_accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace {

AtkStateSet* defunct_or(AtkObject* accessible, AtkObjectClass* toolkit_class) {
    if (gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible))) return toolkit_class->ref_state_set(accessible);
    AtkStateSet* set = atk_state_set_new();
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
}

struct TavoEntryAccessible {
    GtkEntryAccessible parent;
};
struct TavoEntryAccessibleClass {
    GtkEntryAccessibleClass parent_class;
};
G_DEFINE_TYPE(TavoEntryAccessible, tavo_entry_accessible, GTK_TYPE_ENTRY_ACCESSIBLE)

AtkStateSet* tavo_entry_ref_state_set(AtkObject* accessible) {
    return defunct_or(accessible, ATK_OBJECT_CLASS(tavo_entry_accessible_parent_class));
}
void tavo_entry_accessible_init(TavoEntryAccessible*) {}
void tavo_entry_accessible_class_init(TavoEntryAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->ref_state_set = tavo_entry_ref_state_set;
}

struct TavoSpinButtonAccessible {
    GtkSpinButtonAccessible parent;
};
struct TavoSpinButtonAccessibleClass {
    GtkSpinButtonAccessibleClass parent_class;
};
G_DEFINE_TYPE(TavoSpinButtonAccessible, tavo_spin_button_accessible, GTK_TYPE_SPIN_BUTTON_ACCESSIBLE)

AtkStateSet* tavo_spin_button_ref_state_set(AtkObject* accessible) {
    return defunct_or(accessible, ATK_OBJECT_CLASS(tavo_spin_button_accessible_parent_class));
}
void tavo_spin_button_accessible_init(TavoSpinButtonAccessible*) {}
void tavo_spin_button_accessible_class_init(TavoSpinButtonAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->ref_state_set = tavo_spin_button_ref_state_set;
}

}  // namespace

namespace app {

void use_entry_accessibles() {
    // The text's subclasses first: a class set up later would take the text's
    // accessible type and then refuse its own. The classes stay referenced for the
    // life of the process, as the toolkit's own do.
    auto* spin = GTK_WIDGET_CLASS(g_type_class_ref(GTK_TYPE_SPIN_BUTTON));
    g_type_class_ref(GTK_TYPE_SEARCH_ENTRY);
    auto* entry = GTK_WIDGET_CLASS(g_type_class_ref(GTK_TYPE_ENTRY));
    gtk_widget_class_set_accessible_type(entry, tavo_entry_accessible_get_type());
    gtk_widget_class_set_accessible_type(spin, tavo_spin_button_accessible_get_type());
}

}  // namespace app
