/* The tag snapshot slot: tags the library would give tracks of a catalogue that carries no live
 * tags of its own. No snapshot ships, so such tracks stay untagged. A `var`, so that it is a
 * window property (library/access.js reads it from the window). */
/* exported RararodFilterSnapshot */
var RararodFilterSnapshot = null;
