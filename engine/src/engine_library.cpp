// The shared engine library is assembled from the area libraries linked into it whole;
// this unit only gives the target a source of its own.
