// Waits until it is killed; copied to the service's path by the watchdog test.
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
