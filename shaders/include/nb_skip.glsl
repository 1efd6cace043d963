// NB_ONLY_IF(condition) { ... }: runs the block when the condition holds, like an if, but as a loop of
// at most one pass. A software renderer shades a group of pixels or vertices in lock step and runs
// both sides of every if, masked, yet leaves out a loop that no member of the group enters. Worth it
// only for costly work that whole groups do without (relief that has faded out in the distance): the
// loop itself costs more than a masked if around a little work.
#ifndef NB_SKIP_GLSL
#define NB_SKIP_GLSL
#define NB_ONLY_IF(condition) for (int nb_once = 0; nb_once < ((condition) ? 1 : 0); ++nb_once)
#endif
