// Entry point of tvk_hex.
#include "driver.h"

int main(int argc, char **argv)
{
    return run_converter(argc, argv);
}
