// The plug-in's menu beyond "Re-register all": one item per configured port
// with what its worker last found, and one naming the file the latest load
// read. Main thread only; the items change only when what they show does.
#pragma once

#include <cstdint>

#include "reload.h"
#include "serial.h"
#include "simulator.h"
#include "slots.h"

// Port items, then the file item; "Re-register all" comes before them.
constexpr int STATUS_ITEMS = SERIAL_PORTS + 1;
// A port name or a path of a file read, every byte of it shown escaped, and the words around it.
constexpr int STATUS_TEXT_SIZE = 2600;

struct status_menu {
    int32_t generation;                          // the load the items show; -1: none shown yet
    int32_t states[SERIAL_PORTS];                // port_state of each slot as shown
    int32_t slots[SERIAL_PORTS];                 // the slot of each port item, in menu order
    int32_t ports;                               // port items in the menu
    char texts[STATUS_ITEMS][STATUS_TEXT_SIZE];  // as in the menu, the file item last
    int checks[STATUS_ITEMS];
    // While the workers run, the names they serve: a load that names other
    // ports changes them only at the next enable.
    bool serving;
    char served[SERIAL_PORTS][PORT_NAME_SIZE];
    bool dirty;  // the names to show changed: the next update looks again
};

// Forgets the items shown: the next update appends them to the menu.
void status_menu_reset(status_menu* m);

// The port names the workers serve from now on (enable), or null when none
// runs (disable): the port items show them.
void status_menu_serve(status_menu* m, const char (*names)[PORT_NAME_SIZE]);

// The item reference the status items carry; picking one does nothing.
extern int status_item_ref;

// Brings the status items of `menu` (null: none made yet, nothing to do) in
// line with the states of `workers`, the ports (those served, else
// `port_names`, the latest load's) and the latest load; asks `sim` nothing
// when none of them changed.
void status_menu_update(status_menu* m, simulator& sim, XPLMMenuID menu, const worker_set* workers,
                        const char (*port_names)[PORT_NAME_SIZE], const load_summary* load);
