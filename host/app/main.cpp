/*
 * Enters the Linux host and returns its exit code.
 */
#include "platform/linux/linux_host.hpp"

int main(int argc, char** argv) { return parsolet::run_host_main(argc, argv); }
