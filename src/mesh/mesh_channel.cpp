// The nine channel instances are compiled once here.
#include "mesh/mesh_channel.h"

template class TMeshChannel<MeshIndex>;
template class TMeshChannel<FaceRecord>;
template class TMeshChannel<MaterialId>;
template class TMeshChannel<Vector3>;
template class TMeshChannel<float>;
template class TMeshChannel<Point2>;
template class TMeshChannel<Colour4f>;
template class TMeshChannel<Point3>;
template class TMeshChannel<CornerRecord>;
