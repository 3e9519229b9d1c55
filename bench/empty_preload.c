/* A library with nothing in it, built like libslewtick, so that the start-up
 * benchmark can tell the cost of preloading anything from the cost of ours;
 * built twice under two names, to stand for the command's two libraries. */
