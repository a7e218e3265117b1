// The look of the real window in the light set.
import { lookSet } from "./support/look_set.mjs";

lookSet("light");
