/* The shared library is the core archive linked whole; its exports are the
 * TAVRO_MP4Play_* functions of the core (see exports.map). This unit only
 * gives the target a source of its own. */
typedef int tavro_shared_library_unit;
