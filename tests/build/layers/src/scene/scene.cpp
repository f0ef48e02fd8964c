// Gives the scene layer one header-free function that returns 0.
int scene_probe() { return 0; }
