/*
 * Keeps the status items of the plug-in's menu in step with the port workers and the latest load.
 * Each update compares the current states and load generation with those recorded in status_menu
 * and returns early when nothing differs; otherwise it edits the items in place, or removes and
 * appends them again when the set of ports has changed. status_menu_reset has to run before the
 * first update, and before status_menu_serve, whose names it would wipe.
 */
#include "status_menu.h"

#include <cstdio>
#include <cstring>

#include "escape.h"

// Only its address is used here, as the reference each appended item carries.
int status_item_ref;

void status_menu_reset(status_menu* m)
{
    memset(static_cast<void*>(m), 0, sizeof *m);
    // 0 would not do as the empty mark, because it is the generation of a load not read yet, for
    // which the file item must still be appended.
    m->generation = -1;
}

void status_menu_serve(status_menu* m, const char (*names)[PORT_NAME_SIZE])
{
    m->serving = names != nullptr;
    // Copies all SERIAL_PORTS rows, so `names` must have that many, and later changes to the
    // caller's table do not reach the menu. After a null the old names stay here, unused while
    // `serving` is false.
    if (names != nullptr) memcpy(m->served, names, sizeof m->served);
    // Needed because a change of names alone alters neither a state nor the generation, and the
    // next update would return early.
    m->dirty = true;
}

static const char* state_words(int32_t state)
{
    switch (state) {
    case PORT_STATE_CONNECTED:
        return "connected";
    case PORT_STATE_MISSING:
        return "not found";
    case PORT_STATE_DENIED:
        return "no permission";
    case PORT_STATE_BUSY:
        return "busy";
    case PORT_STATE_LOST:
        return "lost, trying again";
    case PORT_STATE_FAILED:
        return "cannot be opened";
    case PORT_STATE_CONNECTING:
        return "connecting";
    case PORT_STATE_REFUSED:
        return "refused";
    case PORT_STATE_HOST_NOT_FOUND:
        return "host not found";
    case PORT_STATE_NO_ANSWER:
        return "no answer";
    case PORT_STATE_UNREACHABLE:
        return "unreachable";
    case PORT_STATE_BAD_ADDRESS:
        return "not a valid address";
    // Any state without words of its own reads as closed.
    default:
        return "closed";
    }
}

// The ports the items show: those the workers serve while they run, else
// those the latest load names.
static const char (*shown_ports(const status_menu* m,
                                const char (*loaded)[PORT_NAME_SIZE]))[PORT_NAME_SIZE]
{
    return m->serving ? m->served : loaded;
}

static void port_text(const char* port_name, int32_t slot, int32_t state, char* text)
{
    // The 64 bytes kept back hold the words around the name: "Port 7: ", a space, the longest
    // state text of 19 characters and the end mark take 29.
    char name[STATUS_TEXT_SIZE - 64];
    escape_text(name, sizeof name, port_name);
    snprintf(text, STATUS_TEXT_SIZE, "Port %d: %s %s", slot, name, state_words(state));
}

static void file_text(const load_summary* load, char* text)
{
    // Tested first, so `found` and `file` are not looked at before a load has been made.
    if (load->generation == 0) {
        snprintf(text, STATUS_TEXT_SIZE, "vorkel.ini not read yet");
    } else if (!load->found) {
        snprintf(text, STATUS_TEXT_SIZE, "No vorkel.ini found");
    } else {
        char file[STATUS_TEXT_SIZE - 96];
        escape_text(file, sizeof file, load->file);
        // Only a count of exactly 1 drops the "s": 1 and 0 give "1 binding, 0 names not found".
        snprintf(text, STATUS_TEXT_SIZE, "%s: %d binding%s, %d name%s not found", file,
                 load->bindings, load->bindings == 1 ? "" : "s", load->not_found,
                 load->not_found == 1 ? "" : "s");
    }
}

// Status item `k` (menu item k + 1, after "Re-register all") shows `text`
// and `check`: appended as the next item when `append`, else set, asking the
// simulator only for what differs from what it shows.
static void show_item(status_menu* m, simulator& sim, XPLMMenuID menu, int k, const char* text,
                      int check, bool append)
{
    if (append) {
        // The check goes to the index the simulator returns for the new item.
        const int item = sim.append_menu_item(menu, text, &status_item_ref, 1);
        if (check != xplm_Menu_NoCheck) sim.check_menu_item(menu, item, check);
    } else {
        if (strcmp(m->texts[k], text) != 0) sim.set_menu_item_name(menu, k + 1, text);
        if (m->checks[k] != check) sim.check_menu_item(menu, k + 1, check);
    }
    // Recorded after the comparisons above, which need the old text; the next update compares with
    // this copy.
    snprintf(m->texts[k], STATUS_TEXT_SIZE, "%s", text);
    m->checks[k] = check;
}

void status_menu_update(status_menu* m, simulator& sim, XPLMMenuID menu, const worker_set* workers,
                        const char (*port_names)[PORT_NAME_SIZE], const load_summary* load)
{
    // Nothing is recorded on this path, so a change still counts as new once there is a menu.
    if (menu == nullptr) return;
    int32_t states[SERIAL_PORTS];
    bool changed = m->dirty || m->generation != load->generation;
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        // Each state is read once into a local copy. A worker may change it meanwhile, but text,
        // check mark and record then still agree, and the next update sees the difference.
        states[p] = workers->slots[p].state.load();
        changed = changed || states[p] != m->states[p];
    }
    if (!changed) return;

    const char(*names)[PORT_NAME_SIZE] = shown_ports(m, port_names);
    int32_t slots[SERIAL_PORTS] = {};
    int32_t ports = 0;
    // Packs the slots that have a name, in rising order: names in slots 0 and 3 give slots {0, 3}
    // and ports 2.
    for (int32_t p = 0; p < SERIAL_PORTS; ++p)
        if (names[p][0] != '\0') slots[ports++] = p;
    // Only the slots count here, not the names: a new name in the same slot just renames its item.
    // Without items shown so far (generation -1) this is false, so they are appended.
    const bool same_items =
        m->generation >= 0 && ports == m->ports &&
        memcmp(slots, m->slots, sizeof slots[0] * static_cast<size_t>(ports)) == 0;
    // Goes from the last item down, since a removal shifts the ones after it. With 2 ports shown,
    // items 3, 2 and 1 go and item 0 stays. m->ports must still be the old count here.
    if (!same_items) {
        // Another set of ports: the status items are made again, after "Re-register all".
        for (int item = m->generation >= 0 ? m->ports + 1 : 0; item > 0; --item)
            sim.remove_menu_item(menu, item);
    }

    char text[STATUS_TEXT_SIZE];
    for (int32_t k = 0; k < ports; ++k) {
        const int32_t state = states[slots[k]];
        port_text(names[slots[k]], slots[k], state, text);
        show_item(m, sim, menu, k, text,
                  state == PORT_STATE_CONNECTED ? xplm_Menu_Checked : xplm_Menu_Unchecked,
                  !same_items);
    }
    file_text(load, text);
    // The file item follows the last port item; with all 8 ports it takes index 8, the last of the
    // arrays.
    show_item(m, sim, menu, ports, text, xplm_Menu_NoCheck, !same_items);
    // The record is brought up to date last, as the steps above still need the old ports and
    // generation.
    memcpy(m->states, states, sizeof states);
    memcpy(m->slots, slots, sizeof slots);
    m->ports = ports;
    m->generation = load->generation;
    m->dirty = false;
}
