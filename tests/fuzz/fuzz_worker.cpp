// The worker's byte handling on arbitrary byte streams: every event it puts
// into the ring carries the worker's port, and the receive buffer stays
// within its bounds.
#include <cstdint>
#include <cstdlib>

#include "devside.h"
#include "serial.h"

namespace {
event_ring ring;
worker_set workers;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ring_create(&ring);
    ring_on(&ring);
    workers_reset(&workers, &ring);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the worker's port; frames go nowhere.
    serial_worker* sw = &workers.slots[data[0] % SERIAL_PORTS];
    sw->port = data[0] % SERIAL_PORTS;
    sw->serial_handle = HANDLE_NONE;
    sw->running.store(1);
    schedule_open(&sw->schedule, worker_clock::now());
    receive_buffer rb;
    rb.fill = 0;
    for (size_t i = 1; i < size; ++i) {
        worker_step(sw, &rb, data[i]);
        if (rb.fill < 0 || rb.fill > RECV_BUFFER_SIZE) abort();
        key_event e;
        while (ring_take(&ring, &e)) {
            if (e.port != sw->port || e.kind > 15) abort();
        }
    }
    return 0;
}
