// Gives the render layer one header-free function that returns 0.
int render_probe() { return 0; }
