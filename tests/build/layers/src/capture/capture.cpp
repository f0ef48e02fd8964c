// Gives the capture layer one header-free function that returns 0.
int capture_probe() { return 0; }
