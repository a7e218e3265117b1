// The look of the real window in the dark set, and at 200% scaling.
import { lookAtDoubleScale, lookSet } from "./support/look_set.mjs";

lookSet("dark");
lookAtDoubleScale();
