// Gives the effects layer one header-free function that returns 0.
int effects_probe() { return 0; }
