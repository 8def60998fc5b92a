#include "serial.h"

#include "logger.h"

fifo_struct send_to_sim_fifo;
std::mutex send_to_sim_mutex;
std::atomic<int32_t> pipes_on{0};

// --- event ring ------------------------------------------------------------
// Workers put, the main thread takes. The lock guards a few integer steps
// only; the flag is tested before it so a switched-off ring costs nothing.

static void discard_pending(void)
{
    send_to_sim_fifo.tail = send_to_sim_fifo.head;
}

void pipes_create(void)
{
    send_to_sim_fifo = fifo_struct{};
}

int send_to_sim(int32_t event_code)
{
    if (pipes_on.load() == 0) return 0;
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    const int32_t next = (send_to_sim_fifo.head + 1) % RING_SLOTS;
    if (next == send_to_sim_fifo.tail) return 0;  // full: the four pending events stay
    send_to_sim_fifo.slots[send_to_sim_fifo.head] = event_code;
    send_to_sim_fifo.head = next;
    return 1;
}

int recv_from_device(int32_t* event_code)
{
    if (pipes_on.load() == 0) return 0;
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    if (send_to_sim_fifo.tail == send_to_sim_fifo.head) return 0;
    *event_code = send_to_sim_fifo.slots[send_to_sim_fifo.tail];
    send_to_sim_fifo.tail = (send_to_sim_fifo.tail + 1) % RING_SLOTS;
    return 1;
}

void set_pipes_on(void)
{
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    discard_pending();
    pipes_on.store(1);
}

void set_pipes_off(void)
{
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    pipes_on.store(0);
    discard_pending();
}

void pipes_destroy(void)
{
    {
        std::lock_guard<std::mutex> lock(send_to_sim_mutex);
        pipes_on.store(0);
        discard_pending();
    }
    log_write("Mutex semaphore handle closed");
}
