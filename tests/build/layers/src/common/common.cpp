// Gives the common layer one header-free function that returns 0.
int common_probe() { return 0; }
